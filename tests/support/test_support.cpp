// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/test_support.h"

#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "common/directories.h"
#include "common/text.h"

namespace velmora::test {
namespace fs = std::filesystem;

// Gives test programs a private home, whole-file reading and writing, and a way to run external
// tools. The home is created on first use and then shared for the rest of the process; directories
// from make_temp_dir lie below it, so removing the home clears them too. The file helpers throw on
// failure, which keeps a broken fixture from passing as empty data, while run_tool reports trouble
// through its status.
const fs::path& test_home() {
  static const fs::path home = [] {
    std::string pattern = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so afterwards `pattern` holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary home");
    return fs::path(pattern);
  }();
  return home;
}

fs::path make_temp_dir(std::string_view name) {
  static std::atomic<int> counter{0};
  // One counter serves all names: "a" and then "b" give "a-1" and "b-2".
  fs::path dir = test_home() / "tmp" / (std::string(name) + "-" + std::to_string(++counter));
  fs::create_directories(dir);
  return dir;
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& file, std::string_view bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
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

ToolRun run_tool(const fs::path& tool, const std::vector<std::string>& args) {
  std::string command = "'" + tool.string() + "'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  // pclose returns a wait status, not an exit code; a tool ended by a signal has none and gives
  // -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace velmora::test
