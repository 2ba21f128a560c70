// SPDX-License-Identifier: AGPL-3.0-or-later
// Every test program runs with HOME, APPDATA and LOCALAPPDATA pointing at a fresh temporary
// directory, so no test reads or writes the real user's configuration or logs.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "support/test_support.h"

int main(int argc, char** argv) {
  const auto& home = velmora::test::test_home();
  setenv("HOME", home.c_str(), 1);
  setenv("APPDATA", (home / "AppData" / "Roaming").c_str(), 1);
  setenv("LOCALAPPDATA", (home / "AppData" / "Local").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}
