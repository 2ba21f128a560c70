// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/windows_names.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/error.h"
#include "common/text.h"

namespace velmora {
namespace {

// The devices every folder of Windows holds; "COM¹" and friends with superscript digits are
// devices too.
constexpr std::array<std::u32string_view, 28> kDevices = {
    U"CON",  U"PRN",  U"AUX",  U"NUL",  U"COM1", U"COM2", U"COM3", U"COM4", U"COM5", U"COM6",
    U"COM7", U"COM8", U"COM9", U"COM¹", U"COM²", U"COM³", U"LPT1", U"LPT2", U"LPT3", U"LPT4",
    U"LPT5", U"LPT6", U"LPT7", U"LPT8", U"LPT9", U"LPT¹", U"LPT²", U"LPT³"};

char32_t ascii_upper(char32_t c) { return c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c; }

// The part before the first dot, blanks at its end dropped: "con .txt" is CON too.
std::u32string device_stem(std::u32string_view name) {
  std::u32string stem(name.substr(0, name.find(U'.')));
  while (!stem.empty() && stem.back() == U' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(), ascii_upper);
  return stem;
}

}  // namespace

std::string windows_name_problem(const std::filesystem::path& name) {
  const std::u32string text = utf8_to_u32(path_text(name));
  if (text.empty()) return "an empty name";
  for (char32_t c : text) {
    if (c < 0x20 || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos) {
      if (c == U':')
        return "a \":\" (Windows would write an alternate data stream of another file)";
      return "a character that Windows does not allow in file names";
    }
  }
  if (text.back() == U' ' || text.back() == U'.') {
    return "a blank or a dot at its end, which Windows drops";
  }
  const std::u32string stem = device_stem(text);
  if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) {
    return "the name of a Windows device (" + u32_to_utf8(stem) + ")";
  }
  return {};
}

}  // namespace velmora
