// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/directories.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) an environment variable for the life of the guard.
class EnvGuard {
 public:
  // The old value is copied into old_ before the variable is changed, because the pointer from
  // getenv may no longer be valid after setenv or unsetenv.
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // An empty old_ means the variable did not exist, so it is removed again instead of being set to
  // an empty text. Guards in one scope are undone in reverse order of construction.
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the same variable a second time, possibly after a later guard had set it.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // The pointer is kept, not the text, so the name must outlive the guard; the tests here pass
  // string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Directories, LogDirectoryFollowsEachPlatformsRule) {
  const EnvGuard home("HOME", "/home/ada");
  {
    // The inner scope ends this guard before the loop below installs its own value for the same
    // variable.
    const EnvGuard local("LOCALAPPDATA", "/c/Users/ada/AppData/Local");
    EXPECT_EQ(log_dir_for(Platform::windows), fs::path("/c/Users/ada/AppData/Local/Velmora/Logs"));
  }
  // An unset LOCALAPPDATA and one set to an empty text must give the same fallback under HOME;
  // otherwise the empty one would yield a relative path.
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    const EnvGuard local("LOCALAPPDATA", unset);
    EXPECT_EQ(log_dir_for(Platform::windows), fs::path("/home/ada/Velmora/Logs"));
  }
  EXPECT_EQ(log_dir_for(Platform::macos), fs::path("/home/ada/Library/Logs/Velmora"));
  EXPECT_EQ(log_dir_for(Platform::other), fs::path("/home/ada/.velmora/logs"));
  EXPECT_EQ(log_dir(), log_dir_for(current_platform()));
}

TEST(Directories, ConfigDirectoryFollowsEachPlatformsRule) {
  const EnvGuard home("HOME", "/home/ada");
  {
    const EnvGuard roaming("APPDATA", "/c/Users/ada/AppData/Roaming");
    EXPECT_EQ(config_dir_for(Platform::windows), fs::path("/c/Users/ada/AppData/Roaming/Velmora"));
  }
  {
    // With APPDATA unset the Windows rule falls back to HOME, without the AppData/Roaming part.
    const EnvGuard roaming("APPDATA", std::nullopt);
    EXPECT_EQ(config_dir_for(Platform::windows), fs::path("/home/ada/Velmora"));
  }
  EXPECT_EQ(config_dir_for(Platform::macos),
            fs::path("/home/ada/Library/Application Support/Velmora"));
  EXPECT_EQ(config_dir_for(Platform::other), fs::path("/home/ada/.config/Velmora"));
}

TEST(Directories, UserModelDirectoryFollowsEachPlatformsRule) {
  const EnvGuard home("HOME", "/home/ada");
  {
    const EnvGuard local("LOCALAPPDATA", "/c/Users/ada/AppData/Local");
    EXPECT_EQ(user_model_dir_for(Platform::windows),
              fs::path("/c/Users/ada/AppData/Local/Velmora/model"));
  }
  EXPECT_EQ(user_model_dir_for(Platform::macos),
            fs::path("/home/ada/Library/Application Support/Velmora/model"));
  EXPECT_EQ(user_model_dir_for(Platform::other), fs::path("/home/ada/.local/share/Velmora/model"));
  EXPECT_EQ(user_model_dir(), user_model_dir_for(current_platform()));
  EXPECT_FALSE(fs::exists(user_model_dir()));  // resolving makes nothing
}

TEST(Directories, ConfigDirectoryIsCreatedWithParentsOnEveryCall) {
  const fs::path home = test::make_temp_dir("home");
  const EnvGuard guard("HOME", home.string());
  // APPDATA also points into the temporary home, so the directory is made inside it under the
  // Windows rule as well.
  const EnvGuard roaming("APPDATA", (home / "AppData" / "Roaming").string());
  const fs::path dir = _get_config_dir();
  EXPECT_EQ(dir, config_dir_for(current_platform()));
  EXPECT_TRUE(fs::is_directory(dir));
  // Removing the whole home between the calls shows that the second call creates the directories
  // again and does not rely on the first having done so.
  fs::remove_all(home);
  EXPECT_EQ(_get_config_dir(), dir);
  EXPECT_TRUE(fs::is_directory(dir));
  // Resolving the log directory creates nothing.
  EXPECT_FALSE(fs::exists(log_dir()));
}

// The configuration and log directories hold the names to hide: for their owner only.
TEST(Directories, PrivateDirectoriesAreForTheirOwnerOnly) {
  const fs::path home = test::make_temp_dir("private");
  const EnvGuard guard("HOME", home.string());
  // The mask keeps the nine read, write and execute bits and drops set-user-ID, set-group-ID and
  // sticky, so a bit inherited from the parent cannot upset the comparisons.
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const fs::path config = _get_config_dir();
  EXPECT_EQ(mode(config), fs::perms::owner_all);
  EXPECT_EQ(mode(config.parent_path()), fs::perms::owner_all);  // made here too
  // A directory left open by an older version is closed again.
  fs::permissions(config, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  // The directory already exists here, so this call has nothing to create and must still bring the
  // mode back from 0705|0040 to 0700.
  _get_config_dir();
  EXPECT_EQ(mode(config), fs::perms::owner_all);
  create_private_directories(log_dir());
  EXPECT_EQ(mode(log_dir()), fs::perms::owner_all);
  EXPECT_EQ(mode(log_dir().parent_path()), fs::perms::owner_all);
  // Directories that existed above are not changed.
  fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Only "a" is new. The home keeps its 0750, which shows that tightening stops at directories
  // that were there before the call.
  create_private_directories(home / "a");
  EXPECT_EQ(mode(home), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

TEST(Directories, ConfigDirectoryThatCannotBeCreatedThrows) {
  const fs::path home = test::make_temp_dir("blocked");
  const EnvGuard guard("HOME", home.string());
  const EnvGuard roaming("APPDATA", (home / "AppData" / "Roaming").string());
  const fs::path dir = config_dir_for(current_platform());
  // A plain file takes the place of the parent directory, so creating the last component must
  // fail, and the failure must reach the caller as an exception.
  test::write_bytes(dir.parent_path(), "a file where a directory belongs");
  EXPECT_THROW(_get_config_dir(), fs::filesystem_error);
}

TEST(Directories, ResourcesLiveUnderTheSourceRootInADevelopmentRun) {
  EXPECT_FALSE(is_packaged_build());
  // VELMORA_SOURCE_ROOT is a macro the build must define; the test does not compile without it.
  EXPECT_EQ(resources_dir(), fs::path(VELMORA_SOURCE_ROOT) / "resources");
  EXPECT_TRUE(fs::exists(resources_dir() / "historical_figures.json"));
}

}  // namespace
}  // namespace velmora
