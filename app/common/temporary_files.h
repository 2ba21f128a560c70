// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>

namespace velmora {

// The program's temporary files (outputs and stores being written). Each has a short hidden name
// that carries the process id, ".vm-<pid>-<n>.tmp", so that a name of about 240 bytes that fits
// as an output still fits while it is written, and a later run can tell whose it was. While one
// exists it is registered: SIGINT, SIGTERM and SIGHUP remove every registered file before the
// process ends (where the program still has the default action for them), and SIGXFSZ is ignored
// so that a write past a file-size limit fails with a message instead of killing the process.

// A fresh temporary name in `dir` for this process (not created).
std::filesystem::path temporary_file_name(const std::filesystem::path& dir);

// Once per directory and process: removes the temporary files in `dir` left by a process that no
// longer runs (killed, or a machine that lost power). Never throws.
void remove_stale_temporary_files(const std::filesystem::path& dir) noexcept;

// Registers `path` for removal on a terminating signal while the guard lives (see above); installs
// the signal handling on first use. A path longer than the fixed buffers, or more files than they
// hold at once, are not registered: the stale-file sweep still finds them. Not copyable.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(const std::filesystem::path& path) noexcept;
  // Unregisters (the file itself is the owner's to remove or rename).
  ~TemporaryFileGuard();
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

  // Unregisters now; the file has been renamed or removed.
  void release() noexcept;

 private:
  int slot_ = -1;
};

// Installs the signal handling described above (idempotent). Called by the first guard; the
// programs may call it at start.
void install_temporary_file_cleanup() noexcept;

}  // namespace velmora
