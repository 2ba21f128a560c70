// SPDX-License-Identifier: AGPL-3.0-or-later
#include <windows.h>

#include <stdexcept>
#include <string>

#include "common/file_replace.h"
#include "common/temporary_files.h"
#include "common/windows_text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Replaces a file by filling a temporary one in the same folder and moving it over the target.
// TemporaryFile owns the open handle and the name on disk; write must come before move_over, since
// it flushes the data and closes the handle. A failure at either step throws, and the destructor
// then deletes the temporary file.
[[noreturn]] void fail(const std::string& what, DWORD code) {
  throw std::runtime_error(what + ": " + system_error_text(code));
}

// Closes the handle and deletes the temporary file unless it was moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& target) {
    remove_stale_temporary_files(target.parent_path());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      path_ = temporary_file_name(target.parent_path());
      // CREATE_NEW: a file of that name made by someone else is never written into.
      handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) return;
      const DWORD code = GetLastError();
      // Only a taken name is worth another attempt; other errors end the loop at once.
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        fail("the temporary file cannot be created", code);
      }
    }
    throw std::runtime_error("no free name for a temporary file beside it");
  }
  ~TemporaryFile() {
    // The file was opened without sharing, so it cannot be deleted while this handle is open.
    close();
    if (!moved_) DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      // WriteFile takes a 32-bit length, so the data goes out in pieces of at most 1 GiB; 3 GiB
      // needs at least three calls.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      // A call that succeeds but writes nothing counts as a failure, or the loop could run
      // forever.
      if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr) || written == 0) {
        fail("the temporary file cannot be written", GetLastError());
      }
      bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(handle_)) fail("the temporary file cannot be flushed", GetLastError());
    close();
  }

  void move_over(const fs::path& target) {
    if (!MoveFileExW(path_.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      fail("it cannot be replaced", GetLastError());
    }
    moved_ = true;
  }

 private:
  void close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    // Resetting the handle makes a second close harmless: write closes it, and the destructor
    // calls close again.
    handle_ = INVALID_HANDLE_VALUE;
  }

  fs::path path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool moved_ = false;
};

}  // namespace

void replace_file_atomically(const fs::path& target, std::string_view bytes) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  // When no attributes can be read, as for a target that does not exist yet, the checks are
  // skipped and the move creates the file.
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw std::runtime_error("it is a directory");
    // MoveFileEx would replace a read-only file on some systems; the user's intent wins.
    if (attributes & FILE_ATTRIBUTE_READONLY) throw std::runtime_error("the file is read-only");
  }
  TemporaryFile temporary(target);
  temporary.write(bytes);
  temporary.move_over(target);
}

}  // namespace velmora
