// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>

namespace velmora {

// The path an environment variable names, or an empty path when it is unset or empty. On Windows
// the variable is read as UTF-16, so a folder with Chinese characters in its name comes through
// whole (the narrow environment holds it in the ANSI code page, which may not have them).
std::filesystem::path environment_path(const char* name);

}  // namespace velmora
