// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/sensitive_filter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <unicode/uchar.h>

#include "ai/ai_ner.h"
#include "ai/window_schedule.h"
#include "common/directories.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/text.h"
#include "redaction/run_snapshot.h"
#include "redaction/span_composition.h"
#include "redaction/word_stage.h"
#include "redaction/word_store.h"

namespace velmora {
namespace {

// The recognizer's windows of the file that `process_file` is processing on this thread, whichever
// writer masks it; null outside `process_file`.
thread_local RecognitionStats* t_file_windows = nullptr;

class FileRecognitionScope {
 public:
  explicit FileRecognitionScope(RecognitionStats* windows) : previous_(t_file_windows) {
    t_file_windows = windows;
  }
  ~FileRecognitionScope() { t_file_windows = previous_; }
  FileRecognitionScope(const FileRecognitionScope&) = delete;
  FileRecognitionScope& operator=(const FileRecognitionScope&) = delete;

 private:
  RecognitionStats* previous_;
};

bool is_rule_kind(std::string_view kind) {
  for (const auto& [name, expression] : PatternRules::patterns()) {
    if (name == kind) return true;
  }
  return false;
}

bool is_masked_entity_type(const std::string& type) {
  return type == "name" || type == "company" || type == "organization" || type == "government";
}

}  // namespace

SensitiveWordFilter::SensitiveWordFilter() : SensitiveWordFilter(std::make_unique<AiNer>()) {}

SensitiveWordFilter::SensitiveWordFilter(std::unique_ptr<EntityRecognizer> recognizer)
    : ai_ner_(std::move(recognizer)),
      whitelist_manager_(std::make_unique<WhitelistManager>()),
      rules_(std::make_unique<PatternRules>()),
      settings_file_(_get_config_dir() / "sensitive_words.json"),
      ai_window_step_(WindowSchedule::default_step),
      custom_words_(std::make_shared<const WordMap>(_load_settings())) {}

SensitiveWordFilter::~SensitiveWordFilter() = default;

void SensitiveWordFilter::set_ai_window_step(std::size_t step) {
  if (!is_supported_window_step(step)) {
    throw std::invalid_argument("the AI window step must be 128 or 256, not " +
                                std::to_string(step));
  }
  if (ai_ner_) ai_ner_->set_window_step(step);
  ai_window_step_ = step;
}

std::u32string SensitiveWordFilter::_replace_text(std::u32string_view text,
                                                  MaskCounts* counts) const {
  return _replace_text(text, snapshot(), counts);
}

std::u32string SensitiveWordFilter::_replace_text(std::u32string_view text,
                                                  const RunSnapshot& tables,
                                                  MaskCounts* counts) const {
  MaskedText masked = _mask(std::u32string(text), tables, true, nullptr, counts != nullptr);
  if (counts) *counts += count_spans(masked.spans);
  return std::move(masked.text);
}

MaskedText SensitiveWordFilter::mask_text(std::u32string_view text) const {
  return _mask(std::u32string(text), snapshot(), true, nullptr, true);
}

MaskedText SensitiveWordFilter::mask_text(std::u32string_view text,
                                          const RunSnapshot& tables) const {
  return _mask(std::u32string(text), tables, true, nullptr, true);
}

SpanMask SensitiveWordFilter::span_mask(MaskCounts* counts, RecognitionStats* stats) const {
  return [this, counts, stats](std::u32string_view text) {
    MaskedText masked = _mask(std::u32string(text), snapshot(), true, stats, true);
    if (counts) *counts += count_spans(masked.spans);
    return masked;
  };
}

RunSnapshot SensitiveWordFilter::snapshot() const {
  return RunSnapshot{custom_words(), whitelist_manager_->snapshot()};
}

MaskedText SensitiveWordFilter::_mask(std::u32string original, const RunSnapshot& tables,
                                      bool entities, RecognitionStats* stats,
                                      bool want_spans) const {
  PatternRules::make_valid(original);
  std::vector<MaskSpan> spans;
  if (entities) spans = _entity_spans(original, tables.whitelist, stats);
  const std::shared_ptr<const WordMap>& word_map = tables.words;
  // The original is kept for the net only where an earlier stage may change it; most calls (no
  // recognizer, no word table) hand it on without a copy.
  const bool keep_original = !spans.empty() || !word_map->empty();
  std::u32string current = !spans.empty()  ? apply_spans(original, spans)
                           : keep_original ? original
                                           : std::move(original);

  WordStageResult words = apply_word_stage(std::move(current), *word_map);
  for (std::vector<MaskSpan>& pass : words.passes) {
    spans = compose_spans(std::move(spans), std::move(pass));
  }
  const bool changed_before_rules = !spans.empty();
  if (!want_spans && !changed_before_rules) {
    // Only the text is asked for, and the rules see the original: nothing for the net to do, and
    // no span to keep.
    return MaskedText{
        rules_->apply(std::move(words.text), PatternRules::PassSink{}, words.passes.empty()), {}};
  }
  // Word-table replacements come from the store, which holds valid text only when it came from
  // the file; they are checked again only where the table changed something.
  current = rules_->apply(
      std::move(words.text),
      [&](std::size_t, std::vector<MaskSpan>& pass) { compose_into(spans, pass); },
      words.passes.empty());

  // A name or a word-table entry that takes in part of a number splits it, and the rules then no
  // longer see it whole. So the output must mask at least what the rules alone mask in the
  // original: whatever of that it still shows where it stood, and the rule's own mask would not,
  // becomes "*", one per character. The characters an entity's or the word table's mask keeps
  // are kept on purpose; those another rule's mask keeps (the first digits of a phone number
  // inside an identity number) are not.
  bool widened = false;
  if (changed_before_rules) {
    std::vector<MaskSpan> by_rules;
    rules_->apply(
        original, [&](std::size_t, std::vector<MaskSpan>& pass) { compose_into(by_rules, pass); },
        true);
    for (const MaskSpan& match : by_rules) {
      widened |= mask_readable_rest(spans, original, match, is_rule_kind);
    }
  }
  if (widened) current = apply_spans(original, spans);
  return MaskedText{std::move(current), std::move(spans)};
}

std::filesystem::path SensitiveWordFilter::process_file(const std::filesystem::path& input_path,
                                                        const std::filesystem::path& output_dir,
                                                        FileSummary* summary,
                                                        const ProcessOptions& options) const {
  MaskCounts counts;
  std::vector<std::string> warnings;
  RecognitionStats windows;
  std::filesystem::path written;
  {
    const FileRecognitionScope scope(&windows);
    written = _process_document(input_path, output_dir, &counts, options, &warnings);
  }
  // Kinds and numbers only: the log must never repeat what was masked.
  logger().info("Masked in " + path_text(written.filename()) + ": " + describe_counts(counts));
  // A window that failed gave no entities: the names in it went out unmasked.
  if (windows.failed_windows > 0) {
    const std::string message = std::to_string(windows.failed_windows) + " of " +
                                std::to_string(windows.windows) + " AI windows failed in " +
                                path_text(input_path.filename()) +
                                "; names in those parts may be unmasked";
    logger().warning(message);
    warnings.push_back(message);
  }
  // A model that is there but did not load (or masks nothing) leaves every file's names unmasked;
  // it was logged when the recognizer was built, and each file's summary says it again.
  if (ai_ner_) {
    if (std::string problem = ai_ner_->load_problem(); !problem.empty()) {
      warnings.push_back(std::move(problem));
    }
  }
  if (summary) {
    *summary = FileSummary{input_path, written, std::move(counts), std::move(warnings)};
  }
  return written;
}

std::size_t SensitiveWordFilter::_count_unmasked(std::u32string_view text,
                                                 const RunSnapshot& tables) const {
  return _mask(std::u32string(text), tables, false, nullptr, true).spans.size();
}

namespace {

// Whether `c` belongs to the character before it as the reader sees it: a combining mark or a
// variation selector.
bool extends_character(char32_t c) {
  if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK;
}

// The mask of the entity text[start, end): its first character as the reader sees it (with its
// marks) followed by one "*" per further code point, or all "*" when it is one such character.
// Line breaks and tabs are left out of it; they stay in place.
std::u32string entity_mask(std::u32string_view text, std::size_t start, std::size_t end) {
  const std::u32string shown = without_kept(text, start, end, is_line_break_or_tab);
  std::size_t kept = shown.empty() ? 0 : 1;
  while (kept < shown.size() && extends_character(shown[kept])) ++kept;
  if (kept == shown.size()) kept = 0;  // a one-character name is masked whole
  std::u32string mask = shown.substr(0, kept);
  mask.append(shown.size() - kept, U'*');
  return mask;
}

}  // namespace

// Entity stage. Entities are masked from the right, each over the text the ones to its right left,
// so where two overlap the left one's mask shows; a mask is exactly as long as what it covers.
// Overlapping entities become one span, of the leftmost entity's type.
std::vector<MaskSpan> SensitiveWordFilter::_entity_spans(const std::u32string& text,
                                                         const WhitelistSnapshot& whitelist,
                                                         RecognitionStats* stats) const {
  if (!ai_ner_ || !ai_ner_->enabled()) return {};
  std::vector<Entity> entities = ai_ner_->extract_for_masking(text);
  const RecognitionStats last = ai_ner_->last_stats();
  for (RecognitionStats* sum : {stats, t_file_windows}) {
    if (!sum) continue;
    sum->windows += last.windows;
    sum->failed_windows += last.failed_windows;
  }
  std::stable_sort(entities.begin(), entities.end(),
                   [](const Entity& a, const Entity& b) { return a.start > b.start; });
  std::u32string masked;
  struct Range {
    std::size_t start;
    std::size_t end;
    const std::string* type;
  };
  std::vector<Range> ranges;
  for (const Entity& entity : entities) {
    if (whitelist.is_whitelisted(entity.text)) continue;
    if (!is_masked_entity_type(entity.type)) continue;
    if (entity.start >= entity.end || entity.end > text.size()) continue;
    if (masked.empty()) masked = text;
    const std::u32string mask = entity_mask(masked, entity.start, entity.end);
    std::size_t used = 0;
    for (std::size_t i = entity.start; i < entity.end; ++i) {
      if (!is_line_break_or_tab(masked[i])) masked[i] = mask[used++];
    }
    ranges.push_back({entity.start, entity.end, &entity.type});
  }
  if (ranges.empty()) return {};
  // Left to right; a range that overlaps the one before joins it (touching ones stay apart).
  std::reverse(ranges.begin(), ranges.end());
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.start < b.start; });
  std::vector<MaskSpan> spans;
  for (std::size_t i = 0; i < ranges.size();) {
    const std::size_t start = ranges[i].start;
    std::size_t end = ranges[i].end;
    const std::string& type = *ranges[i].type;
    for (++i; i < ranges.size() && ranges[i].start < end; ++i) end = std::max(end, ranges[i].end);
    const std::u32string_view view(masked);
    append_masked_range(text, start, end, without_kept(view, start, end, is_line_break_or_tab),
                        type, spans, is_line_break_or_tab);
  }
  return spans;
}

std::shared_ptr<const WordMap> SensitiveWordFilter::custom_words() const {
  std::lock_guard lock(words_mutex_);
  return custom_words_;
}

void SensitiveWordFilter::update_sensitive_words(WordMap words) {
  {
    auto next = std::make_shared<const WordMap>(std::move(words));
    std::lock_guard lock(words_mutex_);
    custom_words_ = std::move(next);
  }
  _save_settings();
}

std::vector<StoreProblem> SensitiveWordFilter::store_problems() const {
  std::vector<StoreProblem> problems;
  if (auto words = word_store_problem(settings_file_)) problems.push_back(std::move(*words));
  if (auto terms = whitelist_manager_->store_problem()) problems.push_back(std::move(*terms));
  return problems;
}

WordMap SensitiveWordFilter::_load_settings() const { return load_word_map(settings_file_); }

void SensitiveWordFilter::_save_settings() const { save_word_map(settings_file_, *custom_words()); }

}  // namespace velmora
