// SPDX-License-Identifier: AGPL-3.0-or-later
// The thorough-mode switch in settings.json, beside the other switches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/logger.h"
#include "common/settings_store.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::platform_lines;

// A new user starts with thorough mode on; a file written before the switch existed keeps it off.
TEST(SettingsThorough, IsOnForANewUserAndSavedBesideTheOtherSwitches) {
  const fs::path file = test::make_temp_dir("settings-thorough") / "settings.json";
  SettingsStore store(file);
  EXPECT_TRUE(store.load().thorough);
  Settings settings;
  settings.thorough = false;
  store.save(settings);
  EXPECT_EQ(
      test::read_bytes(file),
      platform_lines("{\n  \"fast_ai_mode\": false,\n  \"thorough\": false,\n  \"redacted_pdf\": "
                     "false,\n  \"ocr\": true,\n  \"review_before_writing\": false\n}"));
  EXPECT_FALSE(store.load().thorough);
  test::write_bytes(file, R"({"fast_ai_mode": false})");
  EXPECT_FALSE(store.load().thorough);
  EXPECT_FALSE(store.load().fast_ai_mode);
}

TEST(SettingsThorough, AValueThatIsNotTrueOrFalseGivesTheDefaults) {
  setup_logger();
  memory_handler().clear();
  const fs::path file = test::make_temp_dir("settings-thorough") / "settings.json";
  test::write_bytes(file, R"({"fast_ai_mode": true, "thorough": "yes"})");
  EXPECT_EQ(SettingsStore(file).load(), Settings{});
  ASSERT_EQ(memory_handler().log_records().size(), 1u);
  EXPECT_THAT(memory_handler().log_records()[0],
              ::testing::HasSubstr("\"thorough\" must be true or false"));
}

}  // namespace
}  // namespace velmora
