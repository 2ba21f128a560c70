// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The entries of a zip archive's central directory as the bytes name them, read without libzip:
// libzip puts the name from an entry's Unicode path extra field in place of the stored name and
// hides the field, so it cannot tell whether the two agree.
struct DocxZipEntryNames {
  std::string raw;                             // the name stored in the central directory
  std::optional<std::string> central_unicode;  // the Unicode path field of the central header
  std::optional<std::string> local_unicode;    // the Unicode path field of the local header
};

// Reads the central directory of the zip archive `path` and the local header of each entry.
// Returns std::nullopt when the archive's structure cannot be followed.
std::optional<std::vector<DocxZipEntryNames>> read_zip_entry_names(
    const std::filesystem::path& path, std::uint64_t max_entries);

}  // namespace velmora
