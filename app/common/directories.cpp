// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/directories.h"

#include <cstdlib>
#include <system_error>

#include "common/environment.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velmora {
namespace fs = std::filesystem;
namespace {

// The directory named by `variable`, or the home directory when it is not set.
fs::path env_dir_or_home(const char* variable) {
  fs::path value = environment_path(variable);
  // Without APPDATA, for example, the configuration directory becomes "Velmora" directly under the
  // home directory.
  return value.empty() ? home_dir() : value;
}

}  // namespace

Platform current_platform() {
#if defined(_WIN32)
  return Platform::windows;
#elif defined(__APPLE__)
  return Platform::macos;
#else
  return Platform::other;
#endif
}

fs::path home_dir() {
#ifdef _WIN32
  if (fs::path profile = environment_path("USERPROFILE"); !profile.empty()) return profile;
  if (fs::path home = environment_path("HOME"); !home.empty()) return home;
  return fs::path("C:\\");
#else
  if (fs::path home = environment_path("HOME"); !home.empty()) return home;
  // getpwuid returns null for a user id with no entry, so both the record and its directory field
  // are checked before the root directory is used as the last resort.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
#endif
}

// Takes the platform as an argument, so the layout of each family can be resolved on any build;
// only the home directory and the variables come from the running system.
fs::path config_dir_for(Platform platform) {
  switch (platform) {
    case Platform::windows:
      return env_dir_or_home("APPDATA") / "Velmora";
    case Platform::macos:
      return home_dir() / "Library" / "Application Support" / "Velmora";
    case Platform::other:
      break;
  }
  return home_dir() / ".config" / "Velmora";
}

fs::path _get_config_dir() {
  fs::path dir = config_dir_for(current_platform());
  create_private_directories(dir);
  return dir;
}

void create_private_directories(const fs::path& dir) {
#ifdef _WIN32
  fs::create_directories(dir);
#else
  // With an error code, a missing or unreadable path counts as "not a directory" instead of
  // throwing.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    // Made one level at a time, so that no directory this creates is ever open to others.
    fs::path partial;
    // For /home/ann/.config/Velmora, partial grows from / through /home and /home/ann; the levels
    // that exist are skipped and keep their modes, and the rest are made in turn.
    for (const fs::path& part : dir) {
      partial /= part;
      if (partial == partial.root_path() || fs::is_directory(partial, ec)) continue;
      // EEXIST is let through because another process may make the same level between the check
      // and the mkdir. If the name belongs to a plain file instead, the next mkdir or the check
      // after the loop fails.
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("cannot create directory", partial,
                                   std::error_code(errno, std::generic_category()));
      }
    }
    if (!fs::is_directory(dir, ec)) {
      throw fs::filesystem_error("cannot create directory", dir,
                                 std::make_error_code(std::errc::not_a_directory));
    }
  }
  ::chmod(dir.c_str(), 0700);
#endif
}

fs::path log_dir_for(Platform platform) {
  switch (platform) {
    case Platform::windows:
      return env_dir_or_home("LOCALAPPDATA") / "Velmora" / "Logs";
    case Platform::macos:
      return home_dir() / "Library" / "Logs" / "Velmora";
    case Platform::other:
      break;
  }
  return home_dir() / ".velmora" / "logs";
}

fs::path log_dir() { return log_dir_for(current_platform()); }

fs::path user_model_dir_for(Platform platform) {
  switch (platform) {
    case Platform::windows:
      return env_dir_or_home("LOCALAPPDATA") / "Velmora" / "model";
    case Platform::macos:
      return home_dir() / "Library" / "Application Support" / "Velmora" / "model";
    case Platform::other:
      break;
  }
  return home_dir() / ".local" / "share" / "Velmora" / "model";
}

fs::path user_model_dir() { return user_model_dir_for(current_platform()); }

fs::path executable_dir() {
  std::error_code ec;
#ifdef _WIN32
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
  if (n == 0) return {};
  return fs::path(std::wstring(buffer, n)).parent_path();
#else
  // Where there is no /proc the read fails and the result is empty, which is_packaged_build takes
  // as not installed.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
#endif
}

bool is_packaged_build() {
  // A development run starts from the build tree, which CMake places outside the installed
  // prefix; an installed executable has its data directory (or, on Windows, its resources) near it.
  const fs::path exe = executable_dir();
  // With an empty path the checks below would be relative to the current directory and could find
  // an unrelated resources folder.
  if (exe.empty()) return false;
  std::error_code ec;
#ifdef _WIN32
  return fs::is_directory(exe / "resources", ec);
#else
  // An executable in /usr/bin is looked up as /usr/share/velmora/resources.
  return fs::is_directory(exe.parent_path() / "share" / "velmora" / "resources", ec);
#endif
}

fs::path resource_base_dir() {
  if (is_packaged_build()) {
#ifdef _WIN32
    // Both packaged results must stay in step with the folders tested in is_packaged_build, so
    // that resources_dir names the very folder whose presence was checked.
    return executable_dir();
#else
    return executable_dir().parent_path() / "share" / "velmora";
#endif
  }
#ifdef VELMORA_SOURCE_ROOT
  return fs::path(VELMORA_SOURCE_ROOT);
#else
  // A program run from its build folder: the tree is the nearest folder above it that holds the
  // project's resources and its top CMake file.
  const fs::path exe = executable_dir();
  std::error_code ec;
  // From /src/velmora/build/app the search tries that folder, then build, then /src/velmora, and
  // returns the first that holds both marks.
  for (fs::path dir = exe; !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / "resources", ec) && fs::is_regular_file(dir / "CMakeLists.txt", ec))
      return dir;
    // The root directory is its own parent, so without this break the loop would never end.
    if (dir == dir.parent_path()) break;
  }
  return exe;
#endif
}

fs::path resources_dir() { return resource_base_dir() / "resources"; }

}  // namespace velmora
