// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

// A fresh directory under the test run's temporary home, removed at the end of the test program.
std::filesystem::path make_temp_dir(std::string_view name = "t");

// The temporary home directory that HOME, APPDATA and LOCALAPPDATA point at for this test program.
const std::filesystem::path& test_home();

// Whole-file helpers for fixtures and expectations.
std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, std::string_view bytes);

// The text with every "\n" written as the platform's line separator, as the stores write files.
std::string platform_lines(std::string_view text);

// UTF-8 <-> UTF-32 shorthands for readable expectations.
std::u32string u32(std::string_view utf8);
std::string u8(std::u32string_view text);

// What a program run by `run_tool` exited with and wrote.
struct ToolRun {
  int status;          // the exit status; -1 when it did not exit normally or could not start
  std::string output;  // standard output with standard error joined to it
};

// Runs the script or program `tool` with `args`, each passed as one argument.
ToolRun run_tool(const std::filesystem::path& tool, const std::vector<std::string>& args);

}  // namespace velmora::test
