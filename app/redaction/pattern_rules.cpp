// Placeholder until the pattern rules land.
#include "redaction/pattern_rules.h"

namespace velmora {

struct PatternRules::Compiled {};

PatternRules::PatternRules() = default;
PatternRules::~PatternRules() = default;

const std::vector<std::pair<std::string, std::string>>& PatternRules::patterns() {
  static const std::vector<std::pair<std::string, std::string>> table;
  return table;
}

std::u32string PatternRules::apply(std::u32string text) const { return text; }

}  // namespace velmora
