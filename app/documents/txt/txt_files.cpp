// SPDX-License-Identifier: AGPL-3.0-or-later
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

// Wraps C stream reading and writing in two classes and turns their failures into exceptions that
// name the path. Input is checked to be a regular file before it is opened, and its size is taken
// afterwards. Output text is encoded slice by slice into the replacing file's stream and needs a
// commit at the end. A failed write sets a flag that later stops a partial result from being
// committed.
std::FILE* open_for_reading(const fs::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

std::string reason(int code, const char* fallback) { return code ? std::strerror(code) : fallback; }

}  // namespace

void require_regular_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  const std::string prefix = "cannot open '" + path_text(path) + "': ";
  // Tested before `ec`, because a missing path can set `ec` too and would then get the system's
  // wording instead.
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
  // Cleared so that a code left by an earlier call is not reported; if it stays 0, the fallback
  // text is used.
  errno = 0;
  file_ = open_for_reading(path);
  if (!file_) {
    throw std::runtime_error("cannot open '" + path_text(path) +
                             "': " + reason(errno, "it cannot be opened"));
  }
  std::error_code ec;
  size_ = fs::file_size(path, ec);
  // An unknown size does not fail the open.
  if (ec) size_ = 0;
}

InputFile::~InputFile() {
  if (file_) std::fclose(file_);
}

std::string InputFile::read_up_to(std::size_t limit) {
  std::string bytes(limit, '\0');
  errno = 0;
  const std::size_t got = std::fread(bytes.data(), 1, limit, file_);
  // A short count alone may just be the end of the file, so the stream's error flag decides.
  if (got < limit && std::ferror(file_)) {
    throw std::runtime_error("cannot read '" + path_text(path_) +
                             "': " + reason(errno, "read error"));
  }
  bytes.resize(got);
  return bytes;
}

OutputTextFile::OutputTextFile(const fs::path& path, const fs::path& input)
    : path_(path), file_(path, input) {}

void OutputTextFile::write(std::u32string_view text) {
  // A long line goes out a slice at a time, so that its UTF-8 form is never held whole beside it.
  constexpr std::size_t kSlice = 64 * 1024;
  // 150000 code points go out as slices of 65536, 65536 and 18928; empty text makes one pass that
  // writes nothing.
  do {
    const std::u32string_view slice = text.substr(0, kSlice);
    text.remove_prefix(slice.size());
    const std::string_view bytes = encoder_.encode(slice);
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.handle()) != bytes.size()) {
      write_failed_ = true;
      fail(errno);
    }
  } while (!text.empty());
}

void OutputTextFile::close() { file_.commit(); }

bool OutputTextFile::keep_partial() noexcept {
  if (write_failed_ || !file_.handle()) return false;
  try {
    file_.commit();
    return true;
  } catch (const std::exception&) {
    // The failure that ended the file is the one to report; commit() has cleaned up.
    return false;
  }
}

void OutputTextFile::fail(int code) {
  throw std::runtime_error("cannot write '" + path_text(path_) +
                           "': " + reason(code, "write error"));
}

}  // namespace velmora
