#pragma once

// The operating-system half of ReplacingFile, one unit per platform.

#include <cstdio>
#include <filesystem>
#include <string>

namespace velmora::replacing_file_detail {

// Creates `path` for writing, failing when anything (a file, a link) already stands there; null
// with errno set when it cannot.
std::FILE* create_new(const std::filesystem::path& path);

// Text that sets this process's temporary names apart from another's in the same directory.
std::string process_tag();

// Puts what was written to `file` (already flushed) on the disk; false with errno set when it
// cannot.
bool sync_to_disk(std::FILE* file);

// Renames `from` over `to`, replacing a file or link standing at `to`. Throws std::system_error.
void replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmora::replacing_file_detail
