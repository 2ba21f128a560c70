// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ai/entity.h"
#include "common/store_problem.h"
#include "common/word_map.h"
#include "documents/text_mask.h"
#include "redaction/file_summary.h"
#include "redaction/mask_counts.h"
#include "redaction/pattern_rules.h"
#include "redaction/process_options.h"
#include "redaction/run_snapshot.h"
#include "whitelist/whitelist_manager.h"

namespace velmora {

// The redaction engine: masks one text (`_replace_text`) and turns one document into its
// "processed_" copy (`process_file`). Built once on the GUI thread; afterwards `_replace_text` and
// the `process_*` operations run on the worker thread while the GUI thread may replace the word
// map and edit the whitelist.
class SensitiveWordFilter {
 public:
  // Builds the AI recognizer, the whitelist store, the rule table and then reads the word map.
  // Throws when the configuration directory cannot be created or a rule does not compile.
  SensitiveWordFilter();
  // Same, with the given recognizer (may be null: no entity stage) instead of the AI recognizer.
  explicit SensitiveWordFilter(std::unique_ptr<EntityRecognizer> recognizer);
  ~SensitiveWordFilter();
  SensitiveWordFilter(const SensitiveWordFilter&) = delete;
  SensitiveWordFilter& operator=(const SensitiveWordFilter&) = delete;

  // The masked form of `text`: entity stage, word stage, then the ten pattern rules. Throws when a
  // stage fails (a recognizer failure, a matcher error); never returns a partly masked text.
  // When `counts` is given, what each stage replaced is added to it: masked entities under their
  // type, word-table replacements under "word_table", rule matches under the rule's name.
  // The same text as `mask_text(text).text`.
  std::u32string _replace_text(std::u32string_view text, MaskCounts* counts = nullptr) const;
  // The same with the given tables instead of the current word map and whitelist.
  std::u32string _replace_text(std::u32string_view text, const RunSnapshot& tables,
                               MaskCounts* counts = nullptr) const;
  // The word map and the whitelist as they are now, for a run to mask all its files with.
  RunSnapshot snapshot() const;

  // The pipeline's engine form: the masked text with the spans that make it, in coordinates of
  // `text`, composed across the stages (a later stage's match over an earlier replacement, or
  // part of one, is one span of `text`, of the later kind). After the stages, what a rule matches
  // in `text` and the output still shows unchanged is masked with one "*" per character, as a span
  // of that rule. Line breaks stay outside every span, and so do tabs inside entities. Surrogates
  // and values above U+10FFFF count as U+FFFD, as they will be written. Throws as `_replace_text`.
  MaskedText mask_text(std::u32string_view text) const;
  // The same with the tables of a run.
  MaskedText mask_text(std::u32string_view text, const RunSnapshot& tables) const;
  // `mask_text` as the masking writers apply span by span; adds each text's counts to `counts`
  // and the recognizer's windows to `stats` when given.
  SpanMask span_mask(MaskCounts* counts = nullptr, RecognitionStats* stats = nullptr) const;

  // The current word map, in application order (a snapshot: later updates do not change it).
  std::shared_ptr<const WordMap> custom_words() const;
  // Makes `words` the word map, whole, then saves it. Throws what the save throws, with the new
  // map already in place.
  void update_sensitive_words(WordMap words);
  const std::filesystem::path& settings_file() const { return settings_file_; }
  WordMap _load_settings() const;
  void _save_settings() const;

  // Processes one document into `output_dir` (created when missing) and returns the path written.
  // Logs one INFO line with what was masked, by kind ("Masked in processed_a.txt: 2 phone"), and
  // fills `summary` when given, its warnings with those the writer logged. Throws
  // std::runtime_error with a message for the user when the file cannot be processed; `summary`
  // is then left as it was.
  std::filesystem::path process_file(const std::filesystem::path& input_path,
                                     const std::filesystem::path& output_dir,
                                     FileSummary* summary = nullptr,
                                     const ProcessOptions& options = {}) const;
  // The three writers; `counts`, when given, gathers what the masking of the file replaced, and
  // `warnings` what the writer logged at WARNING about text it left unmasked.
  std::filesystem::path process_txt(const std::filesystem::path& input_path,
                                    const std::filesystem::path& output_path,
                                    MaskCounts* counts = nullptr,
                                    std::vector<std::string>* warnings = nullptr,
                                    const ProcessOptions& options = {}) const;
  // Without thorough mode, the parts it would mask are scanned with the word table and the rules
  // (not the slower entity stage) once the file is written; what they hold is logged at WARNING
  // by place and count, never as text.
  std::filesystem::path process_docx(const std::filesystem::path& input_path,
                                     const std::filesystem::path& output_path,
                                     MaskCounts* counts = nullptr,
                                     const ProcessOptions& options = {},
                                     std::vector<std::string>* warnings = nullptr) const;
  // Writes plain text: returns `output_path` with its extension replaced by ".txt"; with
  // `options.pdf_output` pdf, the redacted PDF at `output_path`. Pages without text (scans) are
  // read by OCR when `options.ocr` asks; those left unread are logged at WARNING.
  std::filesystem::path process_pdf(const std::filesystem::path& input_path,
                                    const std::filesystem::path& output_path,
                                    MaskCounts* counts = nullptr,
                                    std::vector<std::string>* warnings = nullptr,
                                    const ProcessOptions& options = {}) const;

  // Sets the step, in token ids, between the windows the AI stage reads a long text in:
  // 128 (the default) or 256 (fast AI mode, about half the model runs). Call only while no file is
  // being processed. Throws std::invalid_argument for any other step.
  void set_ai_window_step(std::size_t step);
  std::size_t ai_window_step() const { return ai_window_step_; }

  // The recognizer, or nullptr when there is none.
  const EntityRecognizer* ai_ner() const { return ai_ner_.get(); }
  WhitelistManager& whitelist_manager() { return *whitelist_manager_; }
  const WhitelistManager& whitelist_manager() const { return *whitelist_manager_; }
  const PatternRules& patterns() const { return *rules_; }
  // The stores (word table, user whitelist) that could not be read at start and are empty now;
  // empty when both loaded.
  std::vector<StoreProblem> store_problems() const;

 private:
  // The masking function the writers write with: the engine form with the tables, cancellation
  // and piece callback of `options`, adding each text's counts to `counts` when given.
  SpanMask span_mask(MaskCounts* counts, const ProcessOptions& options) const;
  // `span_mask` taking each piece, for writers that need the piece no more once it is masked.
  PieceMask piece_mask(MaskCounts* counts, const ProcessOptions& options) const;
  // `span_mask`'s text, for the .docx writer.
  TextMask text_mask(MaskCounts* counts, const ProcessOptions& options) const;
  // process_file without its log line: picks the writer by extension.
  std::filesystem::path _process_document(const std::filesystem::path& input_path,
                                          const std::filesystem::path& output_dir,
                                          MaskCounts* counts, const ProcessOptions& options,
                                          std::vector<std::string>* warnings) const;
  // How many items the word table and the rules would replace in `text`: the leak scan.
  std::size_t _count_unmasked(std::u32string_view text, const RunSnapshot& tables) const;
  // `mask_text` of `text` with the given tables, with or without the entity stage; without
  // `want_spans` the spans may be left out (only the text is asked for). Works in `text`'s own
  // storage where it can.
  MaskedText _mask(std::u32string text, const RunSnapshot& tables, bool entities,
                   RecognitionStats* stats, bool want_spans) const;
  // The entity stage's spans of `text` (valid code points only).
  std::vector<MaskSpan> _entity_spans(const std::u32string& text,
                                      const WhitelistSnapshot& whitelist,
                                      RecognitionStats* stats) const;

  std::unique_ptr<EntityRecognizer> ai_ner_;
  std::unique_ptr<WhitelistManager> whitelist_manager_;
  std::unique_ptr<PatternRules> rules_;
  std::filesystem::path settings_file_;
  std::size_t ai_window_step_;

  mutable std::mutex words_mutex_;  // guards the pointer, never the map: maps are immutable
  std::shared_ptr<const WordMap> custom_words_;
};

}  // namespace velmora
