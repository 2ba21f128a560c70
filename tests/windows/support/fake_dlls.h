// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

#include "common/directories.h"

// The fake DLLs that tests/windows/CMakeLists.txt builds into fakes/ beside the test programs.
// Each numbered dependent imports from the dependency of the same number and from nothing else,
// so every test that needs a dependency to be missing or found has a pair that no earlier test
// has loaded (a loaded DLL is found again by its name).
namespace velmora::fake_dll {

inline constexpr const char* kLibrary = "velmora_fake_library.dll";
inline constexpr const char* kRuntime = "velmora_fake_runtime.dll";
inline constexpr const char* kOldRuntime = "velmora_fake_old_runtime.dll";
// DLLs whose version resource says 14.29 and 14.40.
inline constexpr const char* kVersion1429 = "velmora_fake_version_14_29.dll";
inline constexpr const char* kVersion1440 = "velmora_fake_version_14_40.dll";

inline std::string dependent(int n) {
  return "velmora_fake_dependent_" + std::to_string(n) + ".dll";
}
inline std::string dependency(int n) {
  return "velmora_fake_dependency_" + std::to_string(n) + ".dll";
}

// Copies the fake `name` to `target`, creating its folder.
inline void install(const std::string& name, const std::filesystem::path& target) {
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(executable_dir() / "fakes" / name, target,
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace velmora::fake_dll
