#pragma once

#include <filesystem>

#include "common/word_map.h"

namespace velmora {

// Reads "sensitive_words.json": the map in file order; the empty map, silently, when the file does
// not exist; the empty map and ERROR "Error loading settings: {error}" when it cannot be read or
// parsed (the bad file is then kept aside before a later save replaces it).
WordMap load_word_map(const std::filesystem::path& file);

// Writes the map in the store's exact format, replacing the file atomically; creates the
// directory when missing. Logs ERROR "Error saving settings: {error}" and rethrows on failure,
// leaving the previous file whole.
void save_word_map(const std::filesystem::path& file, const WordMap& words);

}  // namespace velmora
