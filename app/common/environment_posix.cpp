// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cstdlib>

#include "common/environment.h"

namespace velmora {

// Checks getenv's result for null before its first character, so unset and empty variables both
// give an empty path.
std::filesystem::path environment_path(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::filesystem::path(value) : std::filesystem::path();
}

}  // namespace velmora
