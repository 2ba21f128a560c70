// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/word_map.h"

namespace velmora {

// The text of the two JSON stores, byte for byte: two-space indent, one member or element per
// line, characters outside ASCII as themselves, only \" \\ \b \f \n \r \t and \u00xx (lowercase,
// for the other controls below U+0020) escaped, {} or [] when empty, lines joined by the
// platform's line ending and no line break after the closing bracket.
std::string word_map_to_json(const WordMap& words);
std::string strings_to_json(const std::vector<std::u32string>& items);

// Appends `text` as a JSON string literal (quotes included) with the escapes above.
void append_json_string(std::string& out, std::u32string_view text);

// The whole content of a file. Throws velmora::Error naming the file when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& file);

// Parses a word store in one linear pass: a JSON object of text values, members in file order; a
// key that occurs twice keeps its first position and its last value. A UTF-8 byte-order mark at
// the start is read past. Throws velmora::Error naming `file` when the bytes are not well-formed
// JSON in UTF-8 or are anything but an object whose values are all texts.
WordMap parse_word_map(std::string_view bytes, const std::filesystem::path& file);

// What a JSON array of strings gave: whether the value was an array at all, how many elements it
// had (repeats and non-texts counted) and its text elements in file order.
struct StringArray {
  bool is_array = false;
  std::size_t element_count = 0;
  std::vector<std::u32string> strings;
};

// Parses a list file (a leading UTF-8 byte-order mark read past). Throws velmora::Error naming
// `file` when the bytes are not well-formed JSON in UTF-8; any other well-formed value gives
// is_array == false.
StringArray parse_string_array(std::string_view bytes, const std::filesystem::path& file);

// The shape of a list file without its texts.
struct StringArrayShape {
  bool is_array = false;
  std::size_t element_count = 0;
};

// The same, handing each text element to `sink` in file order instead of keeping them all, so a
// large list is held once, where the caller keeps it.
StringArrayShape parse_string_array(std::string_view bytes, const std::filesystem::path& file,
                                    const std::function<void(std::u32string&&)>& sink);

// Replaces `file` with `bytes` atomically: a temporary file in the same directory is written,
// flushed to disk and renamed over it, so that a failed save leaves the old file whole. A symbolic
// link is followed; the old file's permissions are kept, and a file without write permission is
// not replaced. Creates no directory. Throws velmora::Error naming the file on failure.
void write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// The same for a file that holds the user's private lists: created for its owner only (0600 on
// POSIX), and an existing file keeps only its owner's rights.
void write_private_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// Copies `file` beside itself as "<stem>.unreadable<ext>" (or "<stem>.unreadable-2<ext>", ... when
// taken) and returns the copy's path. Throws velmora::Error naming the file on failure.
std::filesystem::path set_aside_copy(const std::filesystem::path& file);

}  // namespace velmora
