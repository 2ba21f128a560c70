// SPDX-License-Identifier: AGPL-3.0-or-later
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/temporary_files.h"
#include "common/temporary_files_platform.h"

namespace velmora {
namespace temporary_files_detail {
namespace {

// What the handler may touch: fixed buffers and lock-free atomics only, since a signal can arrive
// in the middle of anything, a memory allocation included.
enum SlotState : int { kFree = 0, kFilling = 1, kHeld = 2, kTaken = 3 };

struct Slot {
  std::atomic<int> state{kFree};
  char path[4096];
};

constexpr int kSlots = 64;
Slot slots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];

static_assert(std::atomic<int>::is_always_lock_free);

int index_of(int signal) {
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] == signal) return i;
  }
  return -1;
}

extern "C" void remove_temporary_files_and_end(int signal) {
  const int saved_errno = errno;
  for (Slot& slot : slots) {
    // Taken for good: the slot is never reused while its path is read here.
    int expected = kHeld;
    if (slot.state.compare_exchange_strong(expected, kTaken)) ::unlink(slot.path);
  }
  // The default action ends the process, now without this handler in the way.
  const int i = index_of(signal);
  if (i >= 0) ::sigaction(signal, &previous[i], nullptr);
  errno = saved_errno;
  ::raise(signal);
}

}  // namespace

long long current_process_id() { return static_cast<long long>(::getpid()); }

bool process_is_running(long long pid) {
  if (pid <= 0 || pid != static_cast<long long>(static_cast<pid_t>(pid))) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

int register_path(const std::filesystem::path& path) noexcept {
  const std::string& text = path.native();
  if (text.size() >= sizeof(Slot::path)) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slots[i].path, text.c_str(), text.size() + 1);
    slots[i].state.store(kHeld);
    return i;
  }
  return -1;
}

void unregister_path(int slot) noexcept {
  if (slot < 0 || slot >= kSlots) return;
  int expected = kHeld;
  slots[slot].state.compare_exchange_strong(expected, kFree);
}

}  // namespace temporary_files_detail

void install_temporary_file_cleanup() noexcept {
  using namespace temporary_files_detail;
  static std::once_flag once;
  std::call_once(once, [] {
    // Past a file-size limit the write then fails with EFBIG and a message, and the cleanup runs.
    ::signal(SIGXFSZ, SIG_IGN);
    for (int i = 0; i < 3; ++i) {
      struct sigaction current {};
      if (::sigaction(kSignals[i], nullptr, &current) != 0) continue;
      // An ignored signal (nohup) stays ignored, and a handler someone installed stays theirs:
      // it means to end the program its own way, and the files are removed on that way.
      const bool is_default = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
      if (!is_default) continue;
      previous[i] = current;
      struct sigaction action {};
      action.sa_handler = remove_temporary_files_and_end;
      sigemptyset(&action.sa_mask);
      for (const int other : kSignals) sigaddset(&action.sa_mask, other);
      action.sa_flags = SA_RESETHAND;
      ::sigaction(kSignals[i], &action, nullptr);
    }
  });
}

}  // namespace velmora
