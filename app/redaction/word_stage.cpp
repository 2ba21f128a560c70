#include "redaction/word_stage.h"

#include "common/text.h"
#include "redaction/mask_counts.h"

namespace velmora {

WordStageResult apply_word_stage(std::u32string text, const WordMap& words) {
  WordStageResult result;
  for (const auto& [word, replacement] : words) {
    if (word.empty()) continue;
    std::size_t pos = text.find(word);
    if (pos == std::u32string::npos) continue;
    const std::u32string mask =
        is_blank(replacement) ? std::u32string(word.size(), U'*') : replacement;
    std::vector<MaskSpan> pass;
    std::u32string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (; pos != std::u32string::npos; pos = text.find(word, from)) {
      out.append(text, from, pos - from);
      out += mask;
      from = pos + word.size();
      pass.push_back(MaskSpan{pos, from, mask, std::string(MaskCounts::kWordTable)});
    }
    out.append(text, from, std::u32string::npos);
    text = std::move(out);
    result.replaced += pass.size();
    result.passes.push_back(std::move(pass));
  }
  result.text = std::move(text);
  return result;
}

}  // namespace velmora
