// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The operating-system half of the temporary files, one unit per platform.

#include <filesystem>

namespace velmora::temporary_files_detail {

long long current_process_id();
// False only when no process of that id runs (one of another user still counts as running).
bool process_is_running(long long pid);

// Puts `path` into a free slot of the fixed table the signal handler reads; returns the slot, or
// -1 when it cannot be held. `unregister_path` frees the slot.
int register_path(const std::filesystem::path& path) noexcept;
void unregister_path(int slot) noexcept;

}  // namespace velmora::temporary_files_detail
