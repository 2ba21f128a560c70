// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/docx/docx_masking.h"

namespace velmora {

// The leak report of the written .docx `file` (its output name) as the log states it, one line
// each: what was left unmasked by place and count, what lies in places Velmora does not read,
// what was removed, which parts could not be looked at ("processed_a.docx: removed the
// thumbnail"). Never any of the document's text.
std::vector<std::string> docx_leak_report(const DocxLeaks& leaks, std::string_view file);

// A line of docx_leak_report as the window shows it, in Chinese and without the file name
// ("警告：已删除缩略图。"); none for any other line.
std::optional<std::string> docx_leak_report_chinese(std::string_view line);

}  // namespace velmora
