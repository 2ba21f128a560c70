// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/writable_dir.h"

#include <QCoreApplication>
#include <fstream>
#include <string>
#include <system_error>

namespace velmora::gui {
namespace fs = std::filesystem;

// Creates the directory if needed, then reports whether a probe file could be opened there;
// filesystem errors give false.
bool writable_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return false;
  const fs::path probe =
      dir / (".velmora-write-test-" + std::to_string(QCoreApplication::applicationPid()));
  bool made = false;
  {
    std::ofstream out(probe, std::ios::binary);
    made = static_cast<bool>(out);
  }
  // The block above has closed the stream, as Windows normally refuses to delete an open file.
  fs::remove(probe, ec);
  return made;
}

}  // namespace velmora::gui
