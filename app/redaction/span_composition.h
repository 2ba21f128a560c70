// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "documents/text_mask.h"

namespace velmora {

// The line separators of the whitespace set: line feed, vertical tab, form feed, carriage return,
// the information separators U+001C to U+001E, next line, and the line and paragraph separators.
// A mask never replaces one: it stays where it is and the characters around it are masked.
constexpr bool is_line_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// What an entity's mask keeps in place besides the line breaks: the tab, which lays out a .docx
// paragraph or a PDF line as much as a break does.
constexpr bool is_line_break_or_tab(char32_t c) { return c == U'\t' || is_line_break(c); }

using KeptCharacter = bool (*)(char32_t);

// Appends to `out` the spans that replace text[start, end) by `mask`, where `mask` was made from
// the characters of that range that `keep` does not accept, in order. Those kept characters stay
// where they are, outside every span; the mask is laid over the others character by character,
// one span per run of them (the last run takes what is left of the mask, and a run the mask does
// not reach is replaced by nothing). Without kept characters this is one span of the whole range.
void append_masked_range(std::u32string_view text, std::size_t start, std::size_t end,
                         std::u32string mask, std::string_view kind, std::vector<MaskSpan>& out,
                         KeptCharacter keep);

// The characters of text[start, end) that `keep` does not accept.
std::u32string without_kept(std::u32string_view text, std::size_t start, std::size_t end,
                            KeptCharacter keep);

// Whether text[start, end) holds a character that `keep` accepts.
bool holds_kept(std::u32string_view text, std::size_t start, std::size_t end, KeptCharacter keep);

// One stage's replacements on top of the stages before it. `spans` turn the original text into the
// stage's input; `edits` are replacements in that input (sorted, disjoint). Returns the spans that
// turn the original into the stage's output: spans untouched by the edits stay as they are; an edit
// that covers an earlier span or part of one becomes, with it, one span of the original whose
// replacement is what the output shows there (the earlier replacement's characters outside the edit
// included) and whose kind is the edit's. Two edits that each cover part of one earlier span become
// one span, of the first edit's kind.
std::vector<MaskSpan> compose_spans(std::vector<MaskSpan> spans, std::vector<MaskSpan> edits);
// The same in place: `spans` becomes the composition; `edits` is left with its elements moved
// from, or empty where its storage was taken over (the caller clears it).
void compose_into(std::vector<MaskSpan>& spans, std::vector<MaskSpan>& edits);

using KindTest = bool (*)(std::string_view kind);

// Masks what `spans` still show of `match`, a span that a rule gives on the original: every
// character of it that the spans leave in place (outside every span, or kept where it stood by a
// replacement as long as what it replaced, of a kind that `shown_kept` accepts) and that `match`
// itself would not show there becomes one "*". The characters to mask between two line breaks
// outside the spans get one span of `match`'s kind, holding whole the spans they lie in or lie
// between (with their other characters as they were); line breaks stay in place. Returns whether it
// added a span.
bool mask_readable_rest(std::vector<MaskSpan>& spans, std::u32string_view original,
                        const MaskSpan& match, KindTest shown_kept);

}  // namespace velmora
