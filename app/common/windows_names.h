// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// Why Windows would not take `name` (one file name, no folder) as the name of an ordinary file:
// a device name ("con.txt", "NUL", "COM1.docx": the extension does not help), a character
// Windows forbids in names (< > : " / \ | ? * and control characters; a ":" would name an
// alternate data stream of another file), or a trailing blank or dot (which Windows drops, so the
// file would get another name). Empty when the name is fine. Portable, so the rule is tested
// everywhere; the Windows build applies it to every input and output name.
std::string windows_name_problem(const std::filesystem::path& name);

// Whether file names are checked with windows_name_problem on this platform.
constexpr bool kCheckWindowsNames =
#ifdef _WIN32
    true;
#else
    false;
#endif

}  // namespace velmora
