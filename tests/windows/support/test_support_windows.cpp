// SPDX-License-Identifier: AGPL-3.0-or-later
// The test helpers of tests/support for the Windows build. The temporary home's name holds Chinese
// characters and a blank, so every test that writes under it also checks wide-character paths.
#include <windows.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/directories.h"
#include "common/error.h"
#include "common/text.h"
#include "support/test_support.h"

namespace velmora::test {
namespace fs = std::filesystem;

const fs::path& test_home() {
  static const fs::path home = [] {
    const fs::path base = fs::temp_directory_path();
    for (unsigned attempt = 0;; ++attempt) {
      const std::wstring name = L"velmora 测试-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
      // CreateDirectoryW fails on an existing entry, so the folder is ours alone.
      if (CreateDirectoryW((base / name).c_str(), nullptr)) return base / name;
      if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100) {
        throw std::runtime_error("cannot create a temporary home");
      }
    }
  }();
  return home;
}

fs::path make_temp_dir(std::string_view name) {
  static std::atomic<int> counter{0};
  // The name is UTF-8; a narrow string alone would be read in the ANSI code page.
  const std::string utf8 = std::string(name) + "-" + std::to_string(++counter);
  fs::path dir = test_home() / "tmp" / std::u8string(utf8.begin(), utf8.end());
  fs::create_directories(dir);
  return dir;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path_text(file));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& file, std::string_view bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path_text(file));
}

std::string platform_lines(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += kLineSeparator;
    } else {
      out += c;
    }
  }
  return out;
}

std::u32string u32(std::string_view utf8) { return utf8_to_u32(utf8); }
std::string u8(std::u32string_view text) { return u32_to_utf8(text); }

}  // namespace velmora::test
