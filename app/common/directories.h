// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string_view>

namespace velmora {

// The three platform families whose directory conventions the program knows.
enum class Platform { windows, macos, other };

// The platform this program was built for.
Platform current_platform();

// The user's home directory: HOME (USERPROFILE on Windows), else the password database.
std::filesystem::path home_dir();

// The per-user configuration directory ("Velmora" under APPDATA, Application Support or ~/.config),
// created with its parents on every call, for its owner only (see create_private_directories).
// Throws std::filesystem::filesystem_error when it cannot.
std::filesystem::path _get_config_dir();
std::filesystem::path config_dir_for(Platform platform);  // resolves only, creates nothing

// The per-user log directory (LOCALAPPDATA/Velmora/Logs, ~/Library/Logs/Velmora, ~/.velmora/logs);
// resolves only, creates nothing. One rule for the start-up redirect and the logger.
std::filesystem::path log_dir();
std::filesystem::path log_dir_for(Platform platform);

// The per-user model directory (LOCALAPPDATA/Velmora/model, ~/Library/Application Support/Velmora/
// model, ~/.local/share/Velmora/model): where a model goes when the program's own model folder
// cannot be written (a program installed under Program Files or /usr). Resolves only, creates
// nothing.
std::filesystem::path user_model_dir();
std::filesystem::path user_model_dir_for(Platform platform);

// Creates `dir` with its missing parents and makes `dir` itself private: on POSIX every directory
// made is 0700 and `dir` is set to 0700 also when it existed (it holds the names to hide); on
// Windows the per-user folders are private already. Throws std::filesystem::filesystem_error when
// `dir` cannot be made; a mode that cannot be changed is left as it is.
void create_private_directories(const std::filesystem::path& dir);

// Directory of the running executable (empty when it cannot be found).
std::filesystem::path executable_dir();

// True when the program runs from an installed tree rather than from the build tree.
bool is_packaged_build();

// The resource base directory: the source root in a development run, the packaged data directory
// (<prefix>/share/velmora on Linux, the executable's directory on Windows) in a packaged build.
std::filesystem::path resource_base_dir();

// "resources" in the resource base directory.
std::filesystem::path resources_dir();

// The platform's text line separator: CR LF on Windows, LF elsewhere.
#ifdef _WIN32
inline constexpr std::string_view kLineSeparator = "\r\n";
#else
inline constexpr std::string_view kLineSeparator = "\n";
#endif

}  // namespace velmora
