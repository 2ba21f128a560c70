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
  return _replace_text(text, snapshot(), counts);
}

std::u32string SensitiveWordFilter::_replace_text(std::u32string_view text,
                                                  const RunSnapshot& tables,
                                                  MaskCounts* counts) const {
  std::u32string result = _mask_entities(std::u32string(text), tables.whitelist, counts);
  result = _apply_words(std::move(result), *tables.words, counts);
  return rules_->apply(std::move(result), counts);
}

RunSnapshot SensitiveWordFilter::snapshot() const {
  return RunSnapshot{custom_words(), whitelist_manager_->snapshot()};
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

std::size_t SensitiveWordFilter::_count_unmasked(std::u32string_view text,
                                                 const WordMap& words) const {
  MaskCounts counts;
  rules_->apply(_apply_words(std::u32string(text), words, &counts), &counts);
  return counts.total();
}

// Entity stage. Entities are masked from the right so that the offsets of those further left stay
// valid; a mask keeps the first character and is exactly as long as what it covers.
std::u32string SensitiveWordFilter::_mask_entities(std::u32string text,
                                                   const WhitelistSnapshot& whitelist,
                                                   MaskCounts* counts) const {
  if (!ai_ner_ || !ai_ner_->enabled()) return text;
  std::vector<Entity> entities = ai_ner_->extract(text);
  std::stable_sort(entities.begin(), entities.end(),
                   [](const Entity& a, const Entity& b) { return a.start > b.start; });
  for (const Entity& entity : entities) {
    if (whitelist.is_whitelisted(entity.text)) continue;
    if (!is_masked_entity_type(entity.type)) continue;
    if (entity.start >= entity.end || entity.end > text.size()) continue;
    // A one-character name becomes a single asterisk; a longer one keeps its first character.
    const std::size_t kept = entity.text.size() > 1 ? 1 : 0;
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(entity.start + kept),
              text.begin() + static_cast<std::ptrdiff_t>(entity.end), U'*');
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

std::vector<StoreProblem> SensitiveWordFilter::store_problems() const {
  std::vector<StoreProblem> problems;
  if (auto words = word_store_problem(settings_file_)) problems.push_back(std::move(*words));
  if (auto terms = whitelist_manager_->store_problem()) problems.push_back(std::move(*terms));
  return problems;
}

WordMap SensitiveWordFilter::_load_settings() const { return load_word_map(settings_file_); }

void SensitiveWordFilter::_save_settings() const { save_word_map(settings_file_, *custom_words()); }

}  // namespace velmora
