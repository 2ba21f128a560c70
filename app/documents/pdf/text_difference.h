#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "documents/text_mask.h"

namespace velmora {

// The spans that turn `original` into `masked`, found by comparing the two: each span is a stretch
// of `original` that does not stand in `masked`, with what stands in its place there; after each
// change the texts are taken to be back in step where three characters agree again. Their kind is
// "masked". When one change runs over more than `max_edits` characters the comparison stops and
// one span covers everything from there to the common end: more is redacted, never less. For
// maskings that give their texts only.
std::vector<MaskSpan> difference_spans(std::u32string_view original, std::u32string_view masked,
                                       std::size_t max_edits = 4096);

// `mask` with the spans its result differs by (see difference_spans).
SpanMask spans_by_difference(TextMask mask);

}  // namespace velmora
