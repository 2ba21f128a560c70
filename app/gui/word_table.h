#pragma once

#include "common/word_map.h"

class QTableWidget;

namespace velmora::gui {

// The word map that the rows of the word table stand for, top to bottom: a row counts when its
// word cell holds an item whose text is not blank; the word is kept exactly as typed; an absent
// or empty replacement becomes "***"; a repeated word keeps its first position and takes the
// later replacement. Reads the cells as they stand (an open editor is not committed).
WordMap collect_word_map(const QTableWidget& table);

}  // namespace velmora::gui
