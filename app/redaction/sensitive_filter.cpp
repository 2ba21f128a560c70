#include "redaction/sensitive_filter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "ai/ai_ner.h"
#include "ai/window_schedule.h"
#include "common/directories.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/text.h"
#include "redaction/span_composition.h"
#include "redaction/word_stage.h"
#include "redaction/word_store.h"

namespace velmora {
namespace {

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
  std::u32string result = _mask_entities(std::u32string(text), counts);
  result = _apply_words(std::move(result), *custom_words(), counts);
  return rules_->apply(std::move(result), counts);
}

std::filesystem::path SensitiveWordFilter::process_file(const std::filesystem::path& input_path,
                                                        const std::filesystem::path& output_dir,
                                                        FileSummary* summary,
                                                        const ProcessOptions& options) const {
  MaskCounts counts;
  std::vector<std::string> warnings;
  std::filesystem::path written =
      _process_document(input_path, output_dir, &counts, options, &warnings);
  // Kinds and numbers only: the log must never repeat what was masked.
  logger().info("Masked in " + path_text(written.filename()) + ": " + describe_counts(counts));
  if (summary) {
    *summary = FileSummary{input_path, written, std::move(counts), std::move(warnings)};
  }
  return written;
}

std::size_t SensitiveWordFilter::_count_unmasked(std::u32string_view text) const {
  MaskCounts counts;
  rules_->apply(_apply_words(std::u32string(text), *custom_words(), &counts), &counts);
  return counts.total();
}

// Entity stage. Entities are masked from the right so that the offsets of those further left stay
// valid; a mask keeps the first character and is exactly as long as what it covers.
std::u32string SensitiveWordFilter::_mask_entities(std::u32string text, MaskCounts* counts) const {
  if (!ai_ner_ || !ai_ner_->enabled()) return text;
  std::vector<Entity> entities = ai_ner_->extract(text);
  std::stable_sort(entities.begin(), entities.end(),
                   [](const Entity& a, const Entity& b) { return a.start > b.start; });
  for (const Entity& entity : entities) {
    if (whitelist_manager_->is_whitelisted(entity.text)) continue;
    if (!is_masked_entity_type(entity.type)) continue;
    if (entity.start >= entity.end || entity.end > text.size()) continue;
    // A one-character name becomes a single asterisk; a longer one keeps its first character.
    // Line breaks and tabs inside an entity stay where they are and do not count.
    std::size_t shown = 0;
    for (std::size_t i = entity.start; i < entity.end; ++i) shown += !is_line_break_or_tab(text[i]);
    bool kept = shown < 2;
    for (std::size_t i = entity.start; i < entity.end; ++i) {
      if (is_line_break_or_tab(text[i])) continue;
      if (!kept) {
        kept = true;
        continue;
      }
      text[i] = U'*';
    }
    if (counts) counts->add(entity.type);
  }
  return text;
}

std::u32string SensitiveWordFilter::_apply_words(std::u32string text, const WordMap& words,
                                                 MaskCounts* counts) {
  WordStageResult stage = apply_word_stage(std::move(text), words);
  if (counts && stage.replaced) counts->add(MaskCounts::kWordTable, stage.replaced);
  return std::move(stage.text);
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

std::vector<StoreProblem> SensitiveWordFilter::store_problems() const { return {}; }

WordMap SensitiveWordFilter::_load_settings() const { return load_word_map(settings_file_); }

void SensitiveWordFilter::_save_settings() const { save_word_map(settings_file_, *custom_words()); }

}  // namespace velmora
