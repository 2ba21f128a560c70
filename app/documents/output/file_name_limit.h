// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>

namespace velmora {

// The longest file name the common file systems take: 255 bytes on ext4, APFS and most others,
// 255 UTF-16 units on NTFS. Counted in the units of the platform's native names (bytes on POSIX,
// UTF-16 units on Windows), which for these file systems is what the limit counts.
inline constexpr std::size_t kMaxFileNameUnits = 255;

// The length of `name` (one path component) in native units.
std::size_t file_name_units(const std::filesystem::path& name);

// The first at most `max_units` native units of `name`, cut where a character begins (never
// inside a UTF-8 sequence or a surrogate pair).
std::filesystem::path file_name_prefix(const std::filesystem::path& name, std::size_t max_units);

}  // namespace velmora
