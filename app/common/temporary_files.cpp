// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/temporary_files.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "common/temporary_files_platform.h"

namespace velmora {
namespace fs = std::filesystem;
using namespace temporary_files_detail;
namespace {

constexpr std::string_view kPrefix = ".vm-";
constexpr std::string_view kSuffix = ".tmp";

// The process id a name of ours carries, or -1 for any other name.
long long owner_of(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return -1;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return -1;
  long long pid = -1;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc() || end != name.data() + dash) return -1;
  for (const char c : name.substr(dash + 1)) {
    if (c < '0' || c > '9') return -1;
  }
  return pid;
}

}  // namespace

fs::path temporary_file_name(const fs::path& dir) {
  static std::atomic<unsigned> counter{0};
  return dir / (std::string(kPrefix) + std::to_string(current_process_id()) + "-" +
                std::to_string(++counter) + std::string(kSuffix));
}

void remove_stale_temporary_files(const fs::path& dir) noexcept {
  try {
    static std::mutex mutex;
    static std::set<fs::path> swept;
    {
      std::lock_guard lock(mutex);
      if (!swept.insert(dir.empty() ? fs::path(".") : dir).second) return;
    }
    std::error_code ec;
    const long long self = current_process_id();
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
      const long long pid = owner_of(it->path().filename().string());
      if (pid <= 0 || pid == self || process_is_running(pid)) continue;
      std::error_code kind;
      // Only plain files: a link or folder of that name is none of ours.
      if (!it->is_symlink(kind) && it->is_regular_file(kind)) fs::remove(it->path(), kind);
    }
  } catch (...) {
    // A folder that cannot be listed keeps its leftovers; nothing else depends on the sweep.
  }
}

TemporaryFileGuard::TemporaryFileGuard(const fs::path& path) noexcept {
  install_temporary_file_cleanup();
  slot_ = register_path(path);
}

TemporaryFileGuard::~TemporaryFileGuard() { release(); }

void TemporaryFileGuard::release() noexcept {
  if (slot_ >= 0) unregister_path(slot_);
  slot_ = -1;
}

}  // namespace velmora
