// SPDX-License-Identifier: AGPL-3.0-or-later
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "documents/output/replacing_file_platform.h"

namespace velmora::replacing_file_detail {

std::FILE* create_new(const std::filesystem::path& path) {
  // O_EXCL also refuses a symbolic link planted at the name, dangling or not.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    ::unlink(path.c_str());
  }
  return file;
}

void limit_access(std::FILE* file, const std::filesystem::path& input) {
  // A masked copy of a file only its owner may read must not be readable by everyone.
  struct stat source {};
  struct stat made {};
  const int fd = ::fileno(file);
  if (::stat(input.c_str(), &source) != 0 || ::fstat(fd, &made) != 0) return;
  const mode_t mode = made.st_mode & source.st_mode & 0666;
  if ((made.st_mode & 07777) != mode) ::fchmod(fd, mode | S_IRUSR | S_IWUSR);
}

bool sync_to_disk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename(2) replaces the directory entry: a link at `to` is replaced, not followed.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw std::system_error(errno, std::system_category());
  }
}

}  // namespace velmora::replacing_file_detail
#endif
