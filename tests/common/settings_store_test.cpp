// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/settings_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/directories.h"
#include "common/error.h"
#include "common/logger.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::platform_lines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Checks SettingsStore against real files: the tests write bytes or save settings, then compare
// what load() returns, the exact bytes on disk and the log records. The fixture supplies a
// temporary directory and an emptied in-memory log, which must be in place before a test counts
// records. Two sets of defaults run through the tests: no file at all gives thorough mode on,
// while a file that lacks the member or can't be used gives Settings{}, where it is off. Load
// failures are logged and not thrown; save failures are logged and thrown.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_logger();
    // The handler outlives a single test, so records left by an earlier one would break the checks
    // on an empty log or an exact count.
    memory_handler().clear();
    dir_ = test::make_temp_dir("settings");
  }
  fs::path file() const { return dir_ / "settings.json"; }
  static std::vector<std::string> logs() { return memory_handler().log_records(); }

  fs::path dir_;
};

TEST_F(SettingsStoreTest, LivesInTheConfigurationDirectory) {
  EXPECT_EQ(SettingsStore().file(), config_dir_for(current_platform()) / "settings.json");
}

TEST_F(SettingsStoreTest, NoFileGivesDefaultsSilentlyAndSavingWritesTheExactFormat) {
  // Nothing here creates "not yet", so save() has to make the parent directory itself.
  SettingsStore store(dir_ / "not yet" / "settings.json");
  // A new user starts with thorough mode on.
  EXPECT_EQ(store.load(), Settings{.thorough = true});
  EXPECT_FALSE(Settings{}.fast_ai_mode);
  // Loading must not create the file, or the next start would no longer count as a new user's.
  EXPECT_FALSE(fs::exists(store.file()));
  store.save({.fast_ai_mode = true});
  // The bytes are compared whole: two-space indent, a fixed member order, switches written even at
  // their default, and no newline after the last brace.
  EXPECT_EQ(
      test::read_bytes(store.file()),
      platform_lines("{\n  \"fast_ai_mode\": true,\n  \"thorough\": false,\n  \"redacted_pdf\": "
                     "false,\n  \"ocr\": true,\n  \"review_before_writing\": false\n}"));
  EXPECT_TRUE(store.load().fast_ai_mode);
  store.save({.fast_ai_mode = false});
  EXPECT_EQ(
      test::read_bytes(store.file()),
      platform_lines("{\n  \"fast_ai_mode\": false,\n  \"thorough\": false,\n  \"redacted_pdf\": "
                     "false,\n  \"ocr\": true,\n  \"review_before_writing\": false\n}"));
  EXPECT_THAT(logs(), IsEmpty());
}

// The run's choices of the window: OCR on unless the file says otherwise, the others off.
TEST_F(SettingsStoreTest, RunChoicesHaveTheirDefaultsAndReadBackAsWritten) {
  EXPECT_TRUE(Settings{}.ocr);
  EXPECT_FALSE(Settings{}.redacted_pdf);
  EXPECT_FALSE(Settings{}.review_before_writing);
  const struct {
    const char* bytes;
    Settings expected;
  } cases[] = {
      {R"({"fast_ai_mode": false})", Settings{}},
      {R"({"ocr": false})", Settings{.ocr = false}},
      {R"({"redacted_pdf": true, "review_before_writing": true})",
       Settings{.redacted_pdf = true, .review_before_writing = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    test::write_bytes(file(), c.bytes);
    SettingsStore store(file());
    // In the first case the file exists but names neither "ocr" nor "thorough", so OCR is on and
    // thorough mode off, unlike the result with no file.
    EXPECT_EQ(store.load(), c.expected);
    store.save(c.expected);
    // Reads back what save() wrote: had it left out "ocr": false, this load would return the
    // default, true.
    EXPECT_EQ(store.load(), c.expected);
  }
  test::write_bytes(file(), R"({"ocr": "off"})");
  memory_handler().clear();
  EXPECT_TRUE(SettingsStore(file()).load().ocr);
  // A single matcher in ElementsAre also demands that there is exactly one record.
  EXPECT_THAT(logs(), ElementsAre(HasSubstr("\"ocr\" must be true or false")));
}

TEST_F(SettingsStoreTest, MembersOfANewerVersionSurviveASave) {
  // "thorough_mode" is not the known member "thorough", so it counts as unknown here, like the
  // array.
  test::write_bytes(file(), R"({"thorough_mode": true, "fast_ai_mode": true, "名字": ["a", 1]})");
  SettingsStore store(file());
  EXPECT_TRUE(store.load().fast_ai_mode);
  store.save({.fast_ai_mode = false});
  // Members already in the file keep their place and only the known value changes; the missing
  // switches are appended after them. The array is kept but laid out again, one element per line.
  EXPECT_EQ(
      test::read_bytes(file()),
      platform_lines(
          "{\n  \"thorough_mode\": true,\n  \"fast_ai_mode\": false,\n"
          "  \"名字\": [\n    \"a\",\n    1\n  ],\n  \"thorough\": false,\n  \"redacted_pdf\": "
          "false,\n  \"ocr\": true,\n  \"review_before_writing\": false\n}"));
  EXPECT_THAT(logs(), IsEmpty());
}

TEST_F(SettingsStoreTest, FoldersAreKeptAsTextsAndLeftOutWhileEmpty) {
  SettingsStore store(file());
  Settings folders{.last_input_dir = "/案件/输入", .last_output_dir = "/out"};
  store.save(folders);
  EXPECT_EQ(
      test::read_bytes(file()),
      platform_lines("{\n  \"fast_ai_mode\": false,\n  \"thorough\": false,\n  \"redacted_pdf\": "
                     "false,\n  \"ocr\": true,\n  \"review_before_writing\": false,\n"
                     "  \"last_input_dir\": \"/案件/输入\",\n  \"last_output_dir\": \"/out\"\n}"));
  EXPECT_EQ(store.load(), folders);
  // The file still holds last_input_dir from the first save. An empty folder must remove that
  // member, not leave it standing as an unknown one would be.
  store.save({.last_output_dir = "/out"});
  EXPECT_EQ(store.load(), (Settings{.last_output_dir = "/out"}));
  EXPECT_THAT(test::read_bytes(file()), Not(HasSubstr("last_input_dir")));
}

// Windows Notepad saves with a byte-order mark; the file is still the user's settings.
TEST_F(SettingsStoreTest, ByteOrderMarkIsReadPastAndNotWrittenBack) {
  test::write_bytes(file(), "\xEF\xBB\xBF{\"fast_ai_mode\": true}");
  SettingsStore store(file());
  EXPECT_TRUE(store.load().fast_ai_mode);
  store.save({.fast_ai_mode = true, .thorough = true});
  // The expected text starts at the brace, so the three mark bytes are gone after the save.
  EXPECT_EQ(
      test::read_bytes(file()),
      platform_lines("{\n  \"fast_ai_mode\": true,\n  \"thorough\": true,\n  \"redacted_pdf\": "
                     "false,\n  \"ocr\": true,\n  \"review_before_writing\": false\n}"));
  EXPECT_THAT(logs(), IsEmpty());
}

// The error field is only a fragment of the log record; the one for invalid JSON ends in a colon
// and a space because details follow it.
struct BrokenCase {
  const char* name;
  std::string bytes;
  const char* error;
};

TEST_F(SettingsStoreTest, BrokenFileGivesDefaultsAndIsKeptAsideBeforeTheNextSave) {
  // The cases fail at different levels: the syntax, the encoding, the top-level type and the type
  // of a single member.
  const std::vector<BrokenCase> cases = {
      {"not JSON", "{\"fast_ai_mode\": tru", "it is not valid JSON: "},
      {"not UTF-8", "{\"fast_ai_mode\": true, \"\xFF\": 1}", "it is not UTF-8"},
      {"array", "[true]", "it must hold a JSON object"},
      {"text for a switch", R"({"fast_ai_mode": "true"})",
       "\"fast_ai_mode\" must be true or false"},
      {"number for a switch", R"({"fast_ai_mode": 1})", "\"fast_ai_mode\" must be true or false"},
      {"number for a folder", R"({"last_input_dir": 3})", "\"last_input_dir\" must be a text"},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = test::make_temp_dir("broken");
    SettingsStore store(dir / "settings.json");
    test::write_bytes(store.file(), c.bytes);
    // Drops the records of the previous case, so that the count below covers this load alone.
    memory_handler().clear();
    // One bad member discards the whole file, and the result is Settings{} with thorough mode off,
    // not the new user's defaults.
    EXPECT_EQ(store.load(), Settings{});
    // An ASSERT, because logs()[0] below would read past the end of an empty list.
    ASSERT_EQ(logs().size(), 1u);
    EXPECT_THAT(logs()[0], HasSubstr("ERROR - Error loading settings from '" +
                                     path_text(store.file()) + "': "));
    EXPECT_THAT(logs()[0], HasSubstr(c.error));

    store.save({.fast_ai_mode = true});
    // The copy holds the original bytes unchanged, even those that are not UTF-8, so the user can
    // still repair them by hand.
    EXPECT_EQ(test::read_bytes(dir / "settings.unreadable.json"), c.bytes);
    EXPECT_EQ(
        test::read_bytes(store.file()),
        platform_lines("{\n  \"fast_ai_mode\": true,\n  \"thorough\": false,\n  \"redacted_pdf\": "
                       "false,\n  \"ocr\": true,\n  \"review_before_writing\": false\n}"));
    EXPECT_THAT(logs().back(), HasSubstr("WARNING - Kept a copy of '"));
  }
}

TEST_F(SettingsStoreTest, FailedSaveIsLoggedPassedOnAndLeavesTheOldFile) {
  SettingsStore store(file());
  store.save({.fast_ai_mode = true});
  const std::string before = test::read_bytes(file());
  // A file the user made read-only is not replaced.
  fs::permissions(file(), fs::perms::owner_read);
  // On POSIX, renaming over a file needs write permission on its directory, not on the file, so a
  // replacement by rename would not fail on the read-only mode by itself.
  EXPECT_ANY_THROW(store.save({.fast_ai_mode = false}));
  EXPECT_EQ(test::read_bytes(file()), before);
  // One record in all: the first save logs nothing, and the failure is logged once although the
  // exception also reaches the caller.
  EXPECT_THAT(logs(), ElementsAre(HasSubstr("ERROR - Error saving settings to '")));
}

TEST_F(SettingsStoreTest, DirectoryInPlaceOfTheFileFailsTheSave) {
  // Makes settings.json itself a directory, so the path exists but can be neither read nor
  // replaced as a file.
  fs::create_directories(file());
  SettingsStore store(file());
  // Settings{} and not the new user's defaults: a path that exists but can't be read is not
  // treated as missing.
  EXPECT_EQ(store.load(), Settings{});
  EXPECT_ANY_THROW(store.save({.fast_ai_mode = true}));
  EXPECT_THAT(logs().back(), HasSubstr("ERROR - Error saving settings to '"));
}

}  // namespace
}  // namespace velmora
