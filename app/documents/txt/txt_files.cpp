#include "documents/txt/txt_files.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/error.h"
#include "documents/txt/txt_line_reader.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

std::FILE* open_file(const fs::path& path, bool write) {
#ifdef _WIN32
  return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

std::string reason(int code, const char* fallback) { return code ? std::strerror(code) : fallback; }

}  // namespace

void require_regular_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  const std::string prefix = "cannot open '" + path_text(path) + "': ";
  if (status.type() == fs::file_type::not_found) {
    throw std::runtime_error(prefix + "the file does not exist");
  }
  if (ec) throw std::runtime_error(prefix + ec.message());
  if (status.type() == fs::file_type::directory) {
    throw std::runtime_error(prefix + "it is a directory, not a file");
  }
  // Devices and pipes could block or never end.
  if (status.type() != fs::file_type::regular) {
    throw std::runtime_error(prefix + "it is not a regular file");
  }
}

InputFile::InputFile(const fs::path& path) : path_(path) {
  require_regular_file(path);
  errno = 0;
  file_ = open_file(path, false);
  if (!file_) {
    throw std::runtime_error("cannot open '" + path_text(path) +
                             "': " + reason(errno, "it cannot be opened"));
  }
}

InputFile::~InputFile() {
  if (file_) std::fclose(file_);
}

std::string InputFile::read_up_to(std::size_t limit) {
  std::string bytes(limit, '\0');
  errno = 0;
  const std::size_t got = std::fread(bytes.data(), 1, limit, file_);
  if (got < limit && std::ferror(file_)) {
    throw std::runtime_error("cannot read '" + path_text(path_) +
                             "': " + reason(errno, "read error"));
  }
  bytes.resize(got);
  return bytes;
}

OutputTextFile::OutputTextFile(const fs::path& path) : path_(path) {
  errno = 0;
  file_ = open_file(path, true);
  if (!file_) {
    throw std::runtime_error("cannot create '" + path_text(path) +
                             "': " + reason(errno, "it cannot be opened for writing"));
  }
}

OutputTextFile::~OutputTextFile() {
  if (file_) std::fclose(file_);
}

void OutputTextFile::write(std::u32string_view text) {
  const std::string_view bytes = encoder_.encode(text);
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail(errno);
}

void OutputTextFile::close() {
  if (!file_) return;
  errno = 0;
  const bool flushed = std::fflush(file_) == 0;
  const int code = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!flushed || !closed) fail(code ? code : errno);
}

void OutputTextFile::fail(int code) {
  throw std::runtime_error("cannot write '" + path_text(path_) +
                           "': " + reason(code, "write error"));
}

}  // namespace velmora
