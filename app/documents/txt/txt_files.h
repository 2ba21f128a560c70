// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "documents/output/replacing_file.h"
#include "documents/txt/txt_line_reader.h"

namespace velmora {

// Throws std::runtime_error naming `path` unless it is an existing regular file (or a link to one).
void require_regular_file(const std::filesystem::path& path);

// An input file opened for reading bytes; closed when destroyed.
class InputFile {
 public:
  // Opens `path`. Throws std::runtime_error naming the file when it is missing, is a directory or
  // another non-regular file, or cannot be opened.
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads up to `limit` bytes (fewer only at the end). Throws std::runtime_error on a read error.
  std::string read_up_to(std::size_t limit);
  std::FILE* handle() const { return file_; }
  // The file's size in bytes when it was opened; 0 when it could not be told.
  std::uintmax_t size() const { return size_; }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// A UTF-8 text file written in place of `path`: the text goes into a temporary file beside it
// (see ReplacingFile), which close() or keep_partial() puts at `path`; dropped without either, it
// leaves `path` as it was. Every line feed written becomes the platform's line separator.
class OutputTextFile {
 public:
  // Creates the temporary file, never more readable than `input` when given. Throws
  // std::runtime_error naming `path` when it cannot.
  explicit OutputTextFile(const std::filesystem::path& path,
                          const std::filesystem::path& input = {});
  OutputTextFile(const OutputTextFile&) = delete;
  OutputTextFile& operator=(const OutputTextFile&) = delete;

  // Appends `text`. Throws std::runtime_error naming the file when it cannot be written.
  void write(std::u32string_view text);
  // Flushes and closes the file and puts it at its path. Throws std::runtime_error naming the file
  // when that fails; `path` then stays as it was.
  void close();
  // For a failure of the input or of the masking: puts what was written so far at its path, so
  // that the output keeps the text written before the failure. Reports nothing (the caller is
  // already failing); after a failed write the damaged text is dropped instead. True when the
  // output now holds the text written before the failure.
  bool keep_partial() noexcept;

 private:
  [[noreturn]] void fail(int code);

  std::filesystem::path path_;
  ReplacingFile file_;
  bool write_failed_ = false;
  OutputUtf8Encoder encoder_;
};

}  // namespace velmora
