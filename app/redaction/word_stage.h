// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "common/word_map.h"
#include "documents/text_mask.h"

namespace velmora {

// What the word stage did to one text: the text it left, and for each entry of the map that
// replaced something, in map order, its replacements in the coordinates of the text that entry was
// given (the previous entry's result). Spans are of kind "word_table".
struct WordStageResult {
  std::u32string text;
  std::vector<std::vector<MaskSpan>> passes;
  std::size_t replaced = 0;  // occurrences replaced over all entries
};

// Word stage: each entry, in map order, replaces its non-overlapping occurrences left to right
// (a blank replacement becomes one asterisk per character of the word), and its result is the
// input of the next entry. An empty word (only possible in a hand-edited file) is skipped: it
// would match everywhere and never advance.
WordStageResult apply_word_stage(std::u32string text, const WordMap& words);

}  // namespace velmora
