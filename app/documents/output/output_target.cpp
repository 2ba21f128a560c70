// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/output/output_target.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "common/error.h"

namespace velmora {
namespace fs = std::filesystem;

void require_safe_output(const fs::path& input, const fs::path& output) {
  const std::string prefix = "cannot write '" + path_text(output) + "': ";
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(output, ec).type();
  if (type == fs::file_type::not_found) return;
  if (ec) throw std::runtime_error(prefix + ec.message());
  // The output replaces a link rather than write through it, but the .docx writer looks through
  // it, and a link to a pipe or a folder is no earlier output a user means to replace.
  const bool link = type == fs::file_type::symlink;
  const fs::file_type target = link ? fs::status(output, ec).type() : type;
  const std::string what = link ? "it links to " : "it is ";
  if (target == fs::file_type::directory) {
    throw std::runtime_error(prefix + what + "a directory, not a file");
  }
  if (target != fs::file_type::regular && target != fs::file_type::not_found) {
    // Opening a pipe would wait for a reader forever; a device would take the text.
    throw std::runtime_error(prefix + what + "something other than a regular file (a pipe, " +
                             "device or socket)");
  }
  // Follows links on both sides, and sees hard links as the same file; a missing or unreadable
  // input is reported by its reader.
  if (fs::equivalent(input, output, ec)) {
    throw std::runtime_error(prefix + "it is the input file '" + path_text(input) +
                             "' itself; choose another output directory");
  }
}

}  // namespace velmora
