// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora {

// One recognized name. `text` is exactly the characters [start, end) of the text given to the
// recognizer; `type` is "name", "organization", "company", "government" or another label's type.
struct Entity {
  std::u32string text;
  std::string type;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const Entity&, const Entity&) = default;
};

// How the last recognition went: how many model windows were read, and how many of them failed
// (a failed window contributes no entities, so names in it may stay unmasked).
struct RecognitionStats {
  std::size_t windows = 0;
  std::size_t failed_windows = 0;
};

// What the entity stage needs of a recognizer. The AI recognizer implements it; tests substitute
// a scripted one. `extract` is called from one thread at a time.
class EntityRecognizer {
 public:
  virtual ~EntityRecognizer() = default;
  // Whether a back end is loaded; settled at construction, never changes.
  virtual bool enabled() const = 0;
  // The entities of `text` (a new list, owned by the caller); empty when disabled or `text` is
  // empty.
  virtual std::vector<Entity> extract(const std::u32string& text) = 0;
  // Sets the step, in token ids, between the starts of the windows a long text is read in, from
  // the next `extract` on; a recognizer that reads no windows ignores it. Call only while no
  // `extract` runs. Throws std::invalid_argument for a step the recognizer does not offer.
  virtual void set_window_step(std::size_t step) { (void)step; }
  // The entities to mask in `text`: those of `extract`, widened or joined where a window put more
  // characters inside a target entity than the merged result keeps, so that no character any window
  // marked stays visible. By default the same as `extract`.
  virtual std::vector<Entity> extract_for_masking(const std::u32string& text) {
    return extract(text);
  }
  // The windows read and failed by the last `extract` or `extract_for_masking`.
  virtual RecognitionStats last_stats() const { return {}; }
  // When model files were found but no back end loaded, or the loaded model's labels hold none of
  // the masked categories: one English sentence saying so; empty otherwise.
  virtual std::string load_problem() const { return {}; }
  // Whether the model is loaded but its labels hold none of "name", "organization", "company",
  // "government", so it masks nothing.
  virtual bool masks_nothing() const { return false; }
};

}  // namespace velmora
