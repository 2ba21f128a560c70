// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/output/replacing_file.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/error.h"
#include "documents/output/file_name_limit.h"
#include "documents/output/replacing_file_platform.h"

namespace velmora {
namespace fs = std::filesystem;
using namespace replacing_file_detail;
namespace {

[[noreturn]] void fail(const fs::path& target, const std::string& reason) {
  throw std::runtime_error("cannot write '" + path_text(target) + "': " + reason);
}

std::string reason_of(int code, const char* fallback) {
  return code ? std::generic_category().message(code) : fallback;
}

// Creates a fresh temporary file beside `target`: creation fails on a taken name (a leftover, or
// a link planted there), and the next number is tried.
std::FILE* create_temporary(const fs::path& target, fs::path& temporary) {
  const fs::path dir = target.parent_path();
  remove_stale_temporary_files(dir);
  int code = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_file_name(dir);
    errno = 0;
    if (std::FILE* file = create_new(temporary)) return file;
    code = errno;
    if (code != EEXIST) break;
  }
  fail(target, reason_of(code, "the file cannot be created"));
}

}  // namespace

ReplacingFile::ReplacingFile(const fs::path& target, const fs::path& input)
    : target_(target), file_(create_temporary(target, temporary_)), guard_(temporary_) {
  if (!input.empty()) limit_access(file_, input);
}

ReplacingFile::~ReplacingFile() {
  if (file_) discard();
}

void ReplacingFile::commit() {
  if (!file_) return;
  errno = 0;
  const bool flushed = std::fflush(file_) == 0;
  int code = errno;
  // On the disk before the rename, so that a crash leaves the old file or the whole new one.
  const bool synced = flushed && sync_to_disk(file_);
  if (flushed && !synced) code = errno;
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  if (flushed && synced && !closed) code = errno;
  file_ = nullptr;
  std::error_code ec;
  if (!flushed || !synced || !closed) {
    fs::remove(temporary_, ec);
    guard_.release();
    fail(target_, reason_of(code, "write error"));
  }
  try {
    replace(temporary_, target_);
  } catch (const std::system_error& e) {
    fs::remove(temporary_, ec);
    guard_.release();
    fail(target_, e.code().message());
  }
  guard_.release();
  sync_directory(target_.parent_path());
}

void ReplacingFile::discard() noexcept {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  fs::remove(temporary_, ec);
  guard_.release();
}

}  // namespace velmora
