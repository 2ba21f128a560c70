#pragma once

#include <filesystem>

#include "common/word_map.h"

namespace velmora {

// Reads "sensitive_words.json": the map in file order (a repeated word keeps its first position
// and its last replacement); the empty map, silently, when the file does not exist; the empty map
// and ERROR "Error loading settings: {error}" when it cannot be read, is not well-formed JSON in
// UTF-8 (a byte-order mark included) or is anything but an object whose values are all texts.
// Such a file is copied aside ("<stem>.unreadable.json", logged) before a later save replaces it.
// Never throws but std::bad_alloc.
WordMap load_word_map(const std::filesystem::path& file);

// Writes the map in the store's exact format, replacing the file atomically; creates the
// directory when missing. Logs ERROR "Error saving settings: {error}" and rethrows on failure
// (velmora::Error or std::filesystem::filesystem_error), leaving the previous file whole.
void save_word_map(const std::filesystem::path& file, const WordMap& words);

}  // namespace velmora
