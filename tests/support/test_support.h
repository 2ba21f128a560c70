#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

}  // namespace velmora::test
