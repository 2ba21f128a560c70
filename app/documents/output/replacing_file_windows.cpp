// SPDX-License-Identifier: AGPL-3.0-or-later
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <system_error>

#include "documents/output/replacing_file_platform.h"

namespace velmora::replacing_file_detail {

std::FILE* create_new(const std::filesystem::path& path) {
  // CREATE_NEW fails on any existing name, a reparse point included.
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ::GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EACCES;
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(fd, "wb");
  if (!file) ::_close(fd);
  return file;
}

void limit_access(std::FILE*, const std::filesystem::path&) {}

bool sync_to_disk(std::FILE* file) { return ::_commit(::_fileno(file)) == 0; }

void sync_directory(const std::filesystem::path&) {}

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Replaces a file or a symbolic link standing at `to`; the link's target is left alone.
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
  }
}

}  // namespace velmora::replacing_file_detail
#endif
