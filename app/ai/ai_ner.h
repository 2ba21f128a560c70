// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/entity.h"
#include "ai/window_schedule.h"

namespace velmora {

class OnnxSession;
class TorchModel;
class WordpieceTokenizer;
struct ChunkScores;
struct TokenEncoding;

// The label map of a model: label id to label string, in the order of the model's "config.json".
using LabelMap = std::vector<std::pair<std::int64_t, std::string>>;

// Reads the "id2label" member of a model's "config.json" (UTF-8 JSON, no byte-order mark): keys
// are decimal label ids, values label strings; a missing member gives an empty map, and an id
// beyond the 64-bit range is left out (no model has that many labels). Throws
// std::runtime_error naming the file when it cannot be read or parsed, its top level is not an
// object, "id2label" is not an object, a key is not a decimal integer or a value is not a string.
LabelMap read_id2label(const std::filesystem::path& config_file);

// The optional AI recognizer: finds the model directory and loads the model at construction,
// and never fails towards its callers (a failed load leaves it disabled). Only read after
// construction; `extract` is called from one thread at a time.
class AiNer : public EntityRecognizer {
 public:
  // Chunks of the whole-text encoding given to the model, and the default step between their
  // starts.
  static constexpr std::size_t max_seq_length = WindowSchedule::max_length;
  static constexpr std::size_t stride = WindowSchedule::default_step;

  // Time spent inside the runtime's model runs and what they ran, for the benchmarks.
  struct RunStats {
    std::chrono::nanoseconds run_time{0};
    std::size_t runs = 0;     // successful model runs (a batch of windows is one run)
    std::size_t windows = 0;  // windows whose scores were read
  };

  // Resolves the model directory (_resolve_model_dir) and loads the model from it.
  AiNer();
  // Loads the model from `model_dir`.
  explicit AiNer(std::filesystem::path model_dir);
  ~AiNer() override;
  AiNer(const AiNer&) = delete;
  AiNer& operator=(const AiNer&) = delete;

  bool enabled() const override { return enabled_; }
  // "onnx" or "pytorch" once a back end has loaded.
  const std::optional<std::string>& backend() const { return backend_; }
  // The entities of `text`, ordered by start and not overlapping; empty when disabled or `text` is
  // empty. Both back ends read the text in the same chunks. ONNX: a failed model run is logged for
  // its chunk only; throws std::runtime_error when the model's scores are not one row of labels
  // per token or do not cover the chunk. PyTorch: any failure is logged and ends the call with the
  // entities found before it; nothing is thrown.
  std::vector<Entity> extract(const std::u32string& text) override;
  // The entities to mask in `text`: those of `extract`, each widened over what any window put
  // inside an entity overlapping it (entities that come to overlap are joined), so that no
  // character a window marked stays visible. Fails as `extract` does.
  std::vector<Entity> extract_for_masking(const std::u32string& text) override;
  // The windows run and failed by the last extract or extract_for_masking; zeros when it ran no
  // model (disabled, empty text, too short an encoding).
  RecognitionStats last_stats() const override { return last_stats_; }
  // One English sentence when model files were found but no back end loaded them (naming what
  // failed), or when the loaded model's labels hold none of the masked categories; else empty.
  std::string load_problem() const override { return load_problem_; }
  // True when a back end loaded but the label map names none of "name", "organization",
  // "company", "government".
  bool masks_nothing() const override { return masks_nothing_; }

  // The step between window starts: WindowSchedule::default_step unless set otherwise.
  std::size_t window_step() const { return window_step_; }
  // Sets the step (WindowSchedule::default_step or fast_step) for the following extract calls.
  // Throws std::invalid_argument for any other step.
  void set_window_step(std::size_t step) override;
  // The most windows one model run takes: WindowSchedule::suggested_batch for a model marked as
  // computing batch rows apart, otherwise WindowSchedule::default_batch, unless set otherwise;
  // always 1 for a model without a batch axis.
  std::size_t max_batch() const;
  // Sets the windows per model run (at least 1); a model without a batch axis stays at 1.
  void set_max_batch(std::size_t windows);

  const std::filesystem::path& model_dir() const { return model_dir_; }
  const std::filesystem::path& onnx_path() const { return onnx_path_; }
  const std::filesystem::path& pytorch_path() const { return pytorch_path_; }
  const std::filesystem::path& vocab_path() const { return vocab_path_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  const LabelMap& id2label() const { return id2label_; }
  // The tokenizer of the loaded back end, or nullptr.
  const WordpieceTokenizer* tokenizer() const { return tokenizer_.get(); }
  // The model of the PyTorch back end, or nullptr.
  const TorchModel* torch_model() const { return torch_model_.get(); }
  const RunStats& run_stats() const { return run_stats_; }
  void reset_run_stats() { run_stats_ = {}; }

  // The model directories to look in, in order: beside the executable first in a packaged build,
  // then "resources/model" under the resource base directory, then the per-user model directory
  // (user_model_dir), where a model is installed when the program's own folders cannot be
  // written. The program's folders come first: a model installed with the program (by whoever
  // may write there) wins over one a user installed for themselves, and the installation refuses
  // to put a model where it would not be loaded.
  static std::vector<std::filesystem::path> model_dir_candidates();
  // The first candidate holding model files (logged), else the first candidate (with a warning).
  static std::filesystem::path _resolve_model_dir();
  static std::filesystem::path _resolve_model_dir(
      const std::vector<std::filesystem::path>& candidates);
  // True when the directory holds an ONNX model file and "vocab.txt", or "pytorch_model.bin".
  static bool _has_model_files(const std::filesystem::path& model_dir);

 private:
  static std::filesystem::path resolve_after_startup();
  void _load_model();
  bool _load_onnx_model();
  bool _load_pytorch_model();
  std::vector<Entity> _extract_onnx(const std::u32string& text);
  std::vector<Entity> _extract_pytorch(const std::u32string& text);
  // The entities of every window, unmerged, in the order found.
  std::vector<Entity> find_in_windows(const std::u32string& text);
  std::vector<Entity> _find_onnx(const std::u32string& text);
  std::vector<Entity> _find_pytorch(const std::u32string& text);
  // After a back end loaded: warns when the labels name no masked category.
  void check_labels();
  // After both routes failed: says why, when model files were there.
  void note_load_failure();
  void set_labels(LabelMap labels);
  void read_window(const std::u32string& text, const TokenEncoding& encoding, const Window& window,
                   const ChunkScores& scores, std::vector<Entity>& found) const;
  const std::string& label_of(std::int64_t id) const;

  bool enabled_ = false;
  std::unique_ptr<OnnxSession> session_;
  std::unique_ptr<TorchModel> torch_model_;
  std::unique_ptr<WordpieceTokenizer> tokenizer_;
  LabelMap id2label_;
  std::vector<std::string> labels_by_id_;  // id2label as a table for ids 0..n-1, "O" for gaps
  std::optional<std::string> backend_;
  std::filesystem::path model_dir_;
  std::filesystem::path onnx_path_;
  std::filesystem::path pytorch_path_;
  std::filesystem::path vocab_path_;
  std::filesystem::path config_path_;
  RunStats run_stats_;
  RecognitionStats last_stats_;
  bool masks_nothing_ = false;
  std::string load_problem_;
  std::vector<std::string> load_failures_;  // why each route that had files did not load
  // Set between runs by the thread that starts them, read by the one running extract.
  std::atomic<std::size_t> window_step_{WindowSchedule::default_step};
  std::atomic<std::size_t> max_batch_{0};  // 0: chosen by the model
};

// The recognizer unit's one-time start-up: opens the inference runtime and binds the tokenizer.
// Call once, on the main thread, after the logger is set up and before the first AiNer is built
// (an AiNer built first runs it itself); failures are logged as warnings and leave every later
// AiNer without the ONNX back end. Later calls do nothing.
void initialize_ai_runtime();
// The same start-up, opening the runtime from the given library files (in order) instead of the
// usual places; for tests and tools that check a particular library.
void initialize_ai_runtime(const std::vector<std::filesystem::path>& runtime_libraries);

}  // namespace velmora
