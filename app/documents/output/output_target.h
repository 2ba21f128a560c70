// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>

namespace velmora {

// Throws std::runtime_error naming `output` when writing the masked copy of `input` there could
// destroy the input or block the run: when `output` is the input itself (the same path, a hard link
// or a symbolic link to it), or when a directory, pipe, device or socket stands at it or is what a
// link there points to. A link to another file, or a dangling one, passes: the output replaces the
// link, never what it points to. Looks at the paths without opening them.
void require_safe_output(const std::filesystem::path& input, const std::filesystem::path& output);

}  // namespace velmora
