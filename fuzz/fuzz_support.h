// SPDX-License-Identifier: AGPL-3.0-or-later
// Helpers shared by the fuzz targets: a private scratch directory and whole-file writes, so that
// readers that take a path can be handed the fuzzer's bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text.h"

namespace velmora::fuzz {

// A directory of this process's own, made on first use in memory-backed storage where there is
// some, and removed when the process exits. HOME, APPDATA and LOCALAPPDATA point at it, so no user
// setting takes part and nothing outside it is written.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                           ? "/dev/shm"
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "velmora-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch directory");
    setenv("HOME", pattern.c_str(), 1);
    setenv("APPDATA", pattern.c_str(), 1);
    setenv("LOCALAPPDATA", pattern.c_str(), 1);
    // Millions of runs would fill the log file: it goes nowhere.
    const std::filesystem::path logs = std::filesystem::path(pattern) / ".velmora" / "logs";
    std::filesystem::create_directories(logs);
    std::filesystem::create_symlink("/dev/null", logs / "app.log");
    return std::filesystem::path(pattern);
  }();
  static const int removal = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
  });
  (void)removal;
  return dir;
}

inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

inline std::string_view as_bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// `text` in UTF-8 with control characters and other invisible ones written as \u{XXXX}.
inline std::string visible(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFEFF || c == 0xFFFE || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%X}", static_cast<unsigned>(c));
      out += buffer;
    } else {
      velmora::append_utf8(out, c);
    }
  }
  return out;
}

// Stops the run with a message: an invariant of the code under test does not hold.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace velmora::fuzz
