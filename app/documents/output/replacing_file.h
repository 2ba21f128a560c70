// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdio>
#include <filesystem>

#include "common/temporary_files.h"

namespace velmora {

// A file that takes the place of `target` only when committed. It is written as a new temporary
// file in the target's directory (a short hidden name, see temporary_files.h, removed on SIGINT,
// SIGTERM and SIGHUP) and renamed over the target, so whatever stood there (a file, a symbolic or
// hard link) is replaced, never written through, and a reader of the target sees the old file or
// the new one, never half of one. The temporary file is removed unless committed. Not thread-safe.
class ReplacingFile {
 public:
  // Creates the temporary file beside `target`; with `input` given, the new file is never more
  // readable than `input` (POSIX: its mode is the usual one less what `input` does not grant).
  // Temporary files that a process no longer running left in the directory are removed first,
  // once per directory. Throws std::runtime_error naming `target` when it cannot.
  explicit ReplacingFile(const std::filesystem::path& target,
                         const std::filesystem::path& input = {});
  // Removes the temporary file unless it was committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The open temporary file, for writing; null after commit() or discard().
  std::FILE* handle() const { return file_; }
  // Flushes the temporary file to the disk, closes it and renames it over the target. Throws
  // std::runtime_error naming the target when that fails; the temporary file is removed then.
  void commit();
  // Closes and removes the temporary file; the target stays as it was.
  void discard() noexcept;

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::FILE* file_ = nullptr;
  TemporaryFileGuard guard_;
};

}  // namespace velmora
