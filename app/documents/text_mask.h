// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One replacement the masking made: the characters [start, end) of the text given to the mask
// were replaced by `replacement`, because of `kind` (an entity type, "word_table" or a rule's
// name). Offsets count code points of that original text.
struct MaskSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::u32string replacement;
  std::string kind;
  friend bool operator==(const MaskSpan&, const MaskSpan&) = default;
};

// The masked form of one piece of text with the spans that turn the original into it: sorted by
// start, never overlapping (they may touch), each inside the original. Applying all of them to the
// original gives `text`; applying a subset gives the original with just those replaced.
struct MaskedText {
  std::u32string text;
  std::vector<MaskSpan> spans;
};

// The masking a document is written with: one piece of text in, its masked form out. It may throw;
// the document then fails as a whole.
using TextMask = std::function<std::u32string(std::u32string_view)>;

// The same masking with its spans, for writers that place each replacement themselves.
using SpanMask = std::function<MaskedText(std::u32string_view)>;

// The same masking, given the piece to keep: for writers that need a piece no more once it is
// masked, so that the masking may work in the piece's own storage instead of a copy of it.
using PieceMask = std::function<MaskedText(std::u32string piece)>;

// A TextMask as a SpanMask: one span over the whole text when the mask changed it, none otherwise.
SpanMask spans_of(TextMask mask);

// `mask` with only the spans that `keep` accepts: its text is the input with just those replaced.
// A writer given it writes exactly that (a review that unticked some replacements).
SpanMask keeping_spans(SpanMask mask, std::function<bool(const MaskSpan&)> keep);

// `original` with each of `spans` replaced by its replacement. Throws std::invalid_argument when
// the spans are not sorted, overlap, or reach past the end of `original`.
std::u32string apply_spans(std::u32string_view original, const std::vector<MaskSpan>& spans);

}  // namespace velmora
