#pragma once

#include <QString>

#include "redaction/file_summary.h"

namespace velmora::gui {

// One line of the completion box's details for a processed file, in the window's language: the
// input and output file names and what was masked, counted by kind ("a.txt → processed_a.txt：
// 人名 1，手机号 2"), followed by a line for each of its warnings. Never any of the document's
// text.
QString summary_line(const FileSummary& summary);

}  // namespace velmora::gui
