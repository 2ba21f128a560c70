// SPDX-License-Identifier: AGPL-3.0-or-later
// Every Windows test program runs with USERPROFILE, HOME, APPDATA and LOCALAPPDATA pointing at a
// fresh temporary directory, so no test reads or writes the real user's configuration or logs.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "support/test_support.h"

int main(int argc, char** argv) {
  const auto& home = velmora::test::test_home();
  _wputenv_s(L"USERPROFILE", home.c_str());
  _wputenv_s(L"HOME", home.c_str());
  _wputenv_s(L"APPDATA", (home / "AppData" / "Roaming").c_str());
  _wputenv_s(L"LOCALAPPDATA", (home / "AppData" / "Local").c_str());
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}
