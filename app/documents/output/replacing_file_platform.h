// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The operating-system half of ReplacingFile, one unit per platform.

#include <cstdio>
#include <filesystem>

namespace velmora::replacing_file_detail {

// Creates `path` for writing, failing when anything (a file, a link) already stands there; null
// with errno set when it cannot.
std::FILE* create_new(const std::filesystem::path& path);

// Takes from the open file's permissions what `input` does not grant (POSIX); nothing on Windows,
// where the new file inherits its folder's access rules. Failures are ignored: the output is
// still written with the usual permissions.
void limit_access(std::FILE* file, const std::filesystem::path& input);

// Writes the flushed file through to the disk; false with errno set on failure.
bool sync_to_disk(std::FILE* file);

// Writes `dir`'s entries through to the disk where the system allows it; failures are ignored.
void sync_directory(const std::filesystem::path& dir);

// Renames `from` over `to`, replacing a file or link standing at `to`. Throws std::system_error.
void replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmora::replacing_file_detail
