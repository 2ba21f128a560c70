// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>

namespace velmora::gui {

// Whether files can be made in `dir`, creating it (and its parents) when missing. Tried with a
// probe file, not guessed from permission bits, which do not tell for an administrator, a
// read-only disk or on Windows.
bool writable_dir(const std::filesystem::path& dir);

}  // namespace velmora::gui
