// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// A path from UTF-8 text (the inverse of path_text). A plain std::string would be read in the
// ANSI code page on Windows, which garbles or cannot hold Chinese file names.
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace velmora
