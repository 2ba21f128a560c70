// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

class QApplication;

namespace velmora::gui {

// Where the system has no font for Simplified Chinese (a Windows without its Chinese fonts, wine),
// the window's texts would show as empty boxes: the font shipped beside the executable
// (fonts\NotoSansCJK-Regular.ttc in the Windows package) then follows the default font for every
// character that one lacks. Returns whether the shipped font was taken; a system with a Chinese
// font keeps its own and is left as it is.
bool use_shipped_chinese_font_if_needed(QApplication& app);

}  // namespace velmora::gui
