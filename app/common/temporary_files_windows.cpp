// SPDX-License-Identifier: AGPL-3.0-or-later
#include <windows.h>

#include "common/temporary_files.h"
#include "common/temporary_files_platform.h"

namespace velmora {
namespace temporary_files_detail {

long long current_process_id() { return static_cast<long long>(::GetCurrentProcessId()); }

bool process_is_running(long long pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return false;
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;  // someone else's
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

// Windows ends a process without the signals of POSIX: a file left by a killed run is found by the
// stale-file sweep of the next one.
int register_path(const std::filesystem::path&) noexcept { return -1; }
void unregister_path(int) noexcept {}

}  // namespace temporary_files_detail

void install_temporary_file_cleanup() noexcept {}

}  // namespace velmora
