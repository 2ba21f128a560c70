// SPDX-License-Identifier: AGPL-3.0-or-later
#include <windows.h>

#include <cwctype>

#include "common/windows_text.h"

namespace velmora {

// Converts UTF-16 from Windows to UTF-8 in two passes, one to measure and one to write;
// system_error_text ends in the same conversion.
std::string utf8_from_wide(std::wstring_view text) {
  // WideCharToMultiByte treats a length of 0 as an error.
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the text and stores its address in buffer, hence the cast.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || !buffer) return {};
  std::wstring text(buffer, length);
  // Freed only after text has its own copy.
  LocalFree(buffer);
  while (!text.empty() && std::iswspace(text.back())) text.pop_back();
  return utf8_from_wide(text);
}

}  // namespace velmora
