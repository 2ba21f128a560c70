// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cstdlib>
#include <string>

#include "common/environment.h"

namespace velmora {

// Widens the name char by char, which suits ASCII only, and turns a null or empty result of
// _wgetenv into an empty path.
std::filesystem::path environment_path(const char* name) {
  const std::wstring wide(name, name + std::char_traits<char>::length(name));  // names are ASCII
  const wchar_t* value = _wgetenv(wide.c_str());
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace velmora
