// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/text_mask.h"

#include <stdexcept>
#include <utility>

namespace velmora {

// Builds masked text from spans in one pass, copying the gap before each span and then its
// replacement. The two adapters below return closures that own their mask, and the filtering one
// rebuilds its text here.
std::u32string apply_spans(std::u32string_view original, const std::vector<MaskSpan>& spans) {
  std::u32string out;
  out.reserve(original.size());
  std::size_t from = 0;
  for (const MaskSpan& span : spans) {
    // `from` is the end of the previous span, so [2, 5) may follow [0, 2), but [1, 3) throws.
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

SpanMask spans_of(TextMask mask) {
  return [mask = std::move(mask)](std::u32string_view text) {
    MaskedText masked{mask(text), {}};
    if (masked.text != text) masked.spans.push_back(MaskSpan{0, text.size(), masked.text, ""});
    return masked;
  };
}

SpanMask keeping_spans(SpanMask mask, std::function<bool(const MaskSpan&)> keep) {
  return [mask = std::move(mask), keep = std::move(keep)](std::u32string_view text) {
    MaskedText masked = mask(text);
    std::erase_if(masked.spans, [&](const MaskSpan& span) { return !keep(span); });
    // Rebuilt from the input, since the mask's own text still holds the rejected replacements.
    masked.text = apply_spans(text, masked.spans);
    return masked;
  };
}

}  // namespace velmora
