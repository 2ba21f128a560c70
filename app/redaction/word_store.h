// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>

#include "common/store_problem.h"
#include "common/word_map.h"

namespace velmora {

// Reads "sensitive_words.json": the map in file order (a repeated word keeps its first position
// and its last replacement); the empty map, silently, when the file does not exist; the empty map
// and ERROR "Error loading settings: {error}" when it cannot be read (a folder or a dangling link
// at the name included), is not well-formed JSON in UTF-8 or is anything but an object whose
// values are all texts; a leading UTF-8 byte-order mark is read past. Such a file is copied aside
// at once ("<stem>.unreadable.json", logged at WARNING; when that fails, before a later save
// replaces it) and recorded for word_store_problem. Never throws but std::bad_alloc.
WordMap load_word_map(const std::filesystem::path& file);

// Writes the map in the store's exact format, replacing the file atomically; creates the
// directory when missing. Logs ERROR "Error saving settings: {error}" and rethrows on failure
// (velmora::Error or std::filesystem::filesystem_error), leaving the previous file whole.
// A successful save of a non-empty map ends the file's recorded load problem.
void save_word_map(const std::filesystem::path& file, const WordMap& words);

// Why `file` did not load in this process and where its content was kept, while the table in use
// is the empty stand-in (until a non-empty map is saved); nullopt otherwise. Thread-safe.
std::optional<StoreProblem> word_store_problem(const std::filesystem::path& file);

}  // namespace velmora
