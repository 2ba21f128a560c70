#include "documents/text_mask.h"

#include <stdexcept>

namespace velmora {

std::u32string apply_spans(std::u32string_view original, const std::vector<MaskSpan>& spans) {
  std::u32string out;
  out.reserve(original.size());
  std::size_t from = 0;
  for (const MaskSpan& span : spans) {
    if (span.start < from || span.end < span.start || span.end > original.size()) {
      throw std::invalid_argument("mask spans must be sorted, disjoint and inside the text");
    }
    out.append(original.substr(from, span.start - from));
    out += span.replacement;
    from = span.end;
  }
  out.append(original.substr(from));
  return out;
}

}  // namespace velmora
