#include "documents/output/replacing_file.h"

#include <atomic>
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

// A hidden name beside the target that no earlier run's leftover and no other writer can hold:
// creation fails on a taken name, and the next number is tried.
fs::path temporary_name(const fs::path& target, unsigned number) {
  // Joined as paths: a name turned into narrow text would lose its Chinese on Windows.
  const std::string suffix = "." + process_tag() + "-" + std::to_string(number) + ".tmp";
  // A target name near the length limit still gets a temporary name that the file system takes.
  fs::path name(".");
  name += file_name_prefix(target.filename(), kMaxFileNameUnits - 1 - suffix.size());
  name += suffix;
  return target.parent_path() / name;
}

[[noreturn]] void fail(const fs::path& target, const std::string& reason) {
  throw std::runtime_error("cannot write '" + path_text(target) + "': " + reason);
}

}  // namespace

ReplacingFile::ReplacingFile(const fs::path& target) : target_(target) {
  static std::atomic<unsigned> counter{0};
  int code = 0;
  for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
    temporary_ = temporary_name(target, ++counter);
    errno = 0;
    file_ = create_new(temporary_);
    code = errno;
    if (!file_ && code != EEXIST) break;
  }
  if (!file_) {
    fail(target, code ? std::generic_category().message(code) : "the file cannot be created");
  }
}

ReplacingFile::~ReplacingFile() {
  if (file_) discard();
}

void ReplacingFile::commit() {
  if (!file_) return;
  errno = 0;
  // On the disk before the rename: after a crash or power loss the name holds the old file or
  // the whole new one, never an empty or half-written one.
  const bool flushed = std::fflush(file_) == 0 && sync_to_disk(file_);
  const int flush_code = errno;
  const bool closed = std::fclose(file_) == 0;
  const int close_code = errno;
  file_ = nullptr;
  std::error_code ec;
  if (!flushed || !closed) {
    fs::remove(temporary_, ec);
    const int code = flushed ? close_code : flush_code;
    fail(target_, code ? std::generic_category().message(code) : "write error");
  }
  try {
    replace(temporary_, target_);
  } catch (const std::system_error& e) {
    fs::remove(temporary_, ec);
    fail(target_, e.code().message());
  }
}

void ReplacingFile::discard() noexcept {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  fs::remove(temporary_, ec);
}

}  // namespace velmora
