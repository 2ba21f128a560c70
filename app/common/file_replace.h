// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string_view>

namespace velmora {

// Windows: replaces `target` with `bytes` through a temporary file of a fresh name beside it,
// written through to the disk and moved over the target in one step (MoveFileEx), so that a
// failure at any point leaves the old file whole and no temporary file behind. A read-only file
// or a folder at `target` is not replaced. Throws std::runtime_error with the reason.
void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace velmora
