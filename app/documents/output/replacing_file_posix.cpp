#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "documents/output/replacing_file_platform.h"

namespace velmora::replacing_file_detail {

std::FILE* create_new(const std::filesystem::path& path) {
  // O_EXCL also refuses a symbolic link planted at the name, dangling or not.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) ::close(fd);
  return file;
}

std::string process_tag() { return std::to_string(::getpid()); }

bool sync_to_disk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

void replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename(2) replaces the directory entry: a link at `to` is replaced, not followed.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw std::system_error(errno, std::system_category());
  }
}

}  // namespace velmora::replacing_file_detail
#endif
