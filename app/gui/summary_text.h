// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include "redaction/file_summary.h"

namespace velmora::gui {

// One line of the completion box's details for a processed file, in the window's language: the
// input and output file names and what was masked, counted by kind ("a.txt → processed_a.txt：
// 人名 1，手机号 2"), followed by a line for each of its warnings. Never any of the document's
// text.
// Warnings are in Chinese; an output that holds no text at all (an unread scan) adds
// kNoTextWarning.
QString summary_line(const FileSummary& summary);

// The warning line of a file whose output holds no text.
inline constexpr const char kNoTextWarning[] =
    "警告：输出文件中没有任何文字（可能是未识别的扫描件），请检查原文件。";

// The parts of a summary_line: the file's line, then its warnings ("警告：...").
struct SummaryParts {
  QString file_line;
  QStringList warnings;
  bool no_text = false;
};
SummaryParts split_summary_line(const QString& line);

}  // namespace velmora::gui
