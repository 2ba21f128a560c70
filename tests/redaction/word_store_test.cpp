// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/word_store.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/directories.h"
#include "common/logger.h"
#include "common/store_problem.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::u32;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using test::platform_lines;

// Each test starts without a configuration directory and with an empty log buffer.
class WordStore : public ::testing::Test {
 protected:
  // The whole directory goes, not just the settings file, because copies of damaged files left by
  // an earlier test would shift the numbers of new ones. The buffer is cleared last, so nothing
  // logged during the setup counts in a test.
  void SetUp() override {
    fs::remove_all(config_dir_for(current_platform()));
    setup_logger();
    memory_handler().clear();
  }
  static fs::path settings_file() {
    return config_dir_for(current_platform()) / "sensitive_words.json";
  }
  // The log records of the word store (the whitelist store, built with the filter, logs too).
  static std::vector<std::string> logs() {
    // Records are told apart by their text alone: one that contains "system whitelist" is dropped,
    // whatever wrote it. The counts of records in the tests below depend on that phrase staying in
    // the whitelist store's messages and out of the word store's.
    std::vector<std::string> records;
    for (auto& record : memory_handler().log_records()) {
      if (record.find("system whitelist") == std::string::npos) records.push_back(record);
    }
    return records;
  }
};

TEST_F(WordStore, NoFileGivesEmptyMapSilentlyAndFirstSaveCreatesIt) {
  SensitiveWordFilter filter(nullptr);
  EXPECT_EQ(filter.settings_file(), settings_file());
  EXPECT_TRUE(filter.custom_words()->empty());
  EXPECT_THAT(logs(), IsEmpty());
  fs::remove_all(settings_file().parent_path());  // removed while the program runs
  // The save has to create the directory again as well as the file, since the filter was built
  // before both were removed.
  filter.update_sensitive_words(WordMap{{u32("张三"), u32("某人")}});
  EXPECT_EQ(test::read_bytes(settings_file()), platform_lines("{\n  \"张三\": \"某人\"\n}"));
  EXPECT_THAT(logs(), IsEmpty());
}

TEST_F(WordStore, FileWithEmptyObjectGivesEmptyMap) {
  test::write_bytes(settings_file(), "{}");
  EXPECT_TRUE(load_word_map(settings_file()).empty());
  EXPECT_THAT(logs(), IsEmpty());
}

// A damaged table loads as the empty map with one ERROR line, is copied aside at once, and stays
// a problem the window and the command line can name until a table is saved over it.
TEST_F(WordStore, UnusableFileLogsErrorGivesEmptyMapAndIsRecordedAsAProblem) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* phrase;
  };
  // Each case pairs the bytes with the part of the message that names the reason. The first five
  // fail as JSON, while the last two parse but have the wrong shape. The binary case gives its
  // length of 7 because a plain C string would end at the zero byte.
  const Case cases[] = {
      {"empty", "", "is not valid JSON"},
      {"truncated", "{\"a\": \"b\"", "is not valid JSON"},
      {"trailing comma", "{\"a\": \"b\",}", "is not valid JSON"},
      {"not UTF-8", "{\"a\": \"\xC0\xAF\"}", "is not valid JSON"},
      {"binary", std::string("PK\x03\x04\0\xff\xfe", 7), "is not valid JSON"},
      {"an array", "[\"a\"]", "must hold a JSON object"},
      {"a number for a replacement", "{\"a\": 1}", "must hold texts as replacements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not per case. Without this, the copy from the case
    // before would still hold the first name and the next one would be numbered.
    fs::remove_all(settings_file().parent_path());
    memory_handler().clear();
    test::write_bytes(settings_file(), c.bytes);
    SensitiveWordFilter filter(nullptr);
    EXPECT_TRUE(filter.custom_words()->empty());
    const auto records = logs();
    // This has to stop the test on a mismatch, because the lines below index into the records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_THAT(records[0],
                HasSubstr(" - ERROR - Error loading settings: '" + settings_file().string() + "'"));
    EXPECT_THAT(records[0], HasSubstr(c.phrase));
    const fs::path copy = settings_file().parent_path() / "sensitive_words.unreadable.json";
    EXPECT_THAT(records[1], HasSubstr(" - WARNING - Kept a copy of '" + settings_file().string() +
                                      "', which could not be loaded, as '" + copy.string() + "'"));
    // The copy must match byte for byte, including input that is not valid UTF-8 or holds a zero
    // byte.
    EXPECT_EQ(test::read_bytes(copy), c.bytes);
    const std::vector<StoreProblem> problems = filter.store_problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].file, settings_file());
    EXPECT_EQ(problems[0].kept_aside, copy);
    EXPECT_THAT(problems[0].reason, HasSubstr(c.phrase));
  }
}

// Only a name with nothing at all behind it counts as a first start. Something that is there but
// cannot be read is reported, so an empty table is not silently taken for the user's own.
TEST_F(WordStore, FolderOrDanglingLinkAtTheNameIsAProblemNotAnEmptyTable) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "dangling link" : "folder");
    fs::remove_all(settings_file().parent_path());
    fs::create_directories(settings_file().parent_path());
    if (link) {
      // The target is never created. A check that follows links, such as fs::exists, would call
      // this file missing, so the link itself has to be noticed.
      fs::create_symlink(settings_file().parent_path() / "gone.json", settings_file());
    } else {
      fs::create_directory(settings_file());
    }
    memory_handler().clear();
    SensitiveWordFilter filter(nullptr);
    EXPECT_TRUE(filter.custom_words()->empty());
    const auto records = logs();
    // One record instead of the two for a damaged file: the error is logged, but no copy is
    // announced because there are no bytes to keep.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(records[0], HasSubstr(" - ERROR - Error loading settings: cannot read '" +
                                      settings_file().string() + "'"));
    const std::vector<StoreProblem> problems = filter.store_problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].kept_aside.empty());  // nothing to copy
  }
}

TEST_F(WordStore, ByteOrderMarkIsReadPastAndNotWrittenBack) {
  test::write_bytes(settings_file(), "\xEF\xBB\xBF{\"张三\": \"某人\"}");
  SensitiveWordFilter filter(nullptr);
  EXPECT_EQ(*filter.custom_words(), (WordMap{{u32("张三"), u32("某人")}}));
  EXPECT_THAT(filter.store_problems(), IsEmpty());
  EXPECT_THAT(logs(), IsEmpty());
  // Saving the loaded map unchanged is enough to drop the mark, since the file is written anew
  // from the map rather than patched.
  filter.update_sensitive_words(*filter.custom_words());
  EXPECT_EQ(test::read_bytes(settings_file()), platform_lines("{\n  \"张三\": \"某人\"\n}"));
}

TEST_F(WordStore, ProblemStandsUntilTheUsersWordsAreSavedAgain) {
  test::write_bytes(settings_file(), "{\"张三\": ");
  SensitiveWordFilter filter(nullptr);
  ASSERT_EQ(filter.store_problems().size(), 1u);
  // A run saves the page's table first: an empty one is still the stand-in, not the user's list.
  filter.update_sensitive_words(WordMap{});
  // Saving an empty table does not clear the problem, although the save itself goes through. Only
  // the table with an entry in it, saved next, does.
  EXPECT_EQ(filter.store_problems().size(), 1u);
  filter.update_sensitive_words(WordMap{{U"a", U"b"}});
  EXPECT_THAT(filter.store_problems(), IsEmpty());
}

TEST_F(WordStore, EachStartWithTheSameDamagedFileReusesItsCopy) {
  test::write_bytes(settings_file(), "{oops");
  { SensitiveWordFilter first(nullptr); }
  { SensitiveWordFilter second(nullptr); }
  // The different bytes call for a copy of their own. The first two starts share one copy because
  // the content was the same, and the third finds that name taken by other content and moves on to
  // "-2". No "-3" may appear, which shows that copies are compared by content and not made once
  // per start.
  test::write_bytes(settings_file(), "{other damage");
  SensitiveWordFilter third(nullptr);
  const fs::path dir = settings_file().parent_path();
  EXPECT_EQ(test::read_bytes(dir / "sensitive_words.unreadable.json"), "{oops");
  EXPECT_EQ(test::read_bytes(dir / "sensitive_words.unreadable-2.json"), "{other damage");
  EXPECT_FALSE(fs::exists(dir / "sensitive_words.unreadable-3.json"));
}

TEST_F(WordStore, RepeatedWordKeepsFirstPositionAndLastReplacement) {
  // The word 甲 comes twice, with "1" and then "3". It keeps its place ahead of 乙 but takes the
  // later value, so the result is 甲 to "3", then 乙 to "2". The place matters because the word
  // stage applies entries in map order.
  test::write_bytes(settings_file(), R"({"甲": "1", "乙": "2", "甲": "3"})");
  SensitiveWordFilter filter(nullptr);
  EXPECT_EQ(*filter.custom_words(), (WordMap{{u32("甲"), U"3"}, {u32("乙"), U"2"}}));
}

TEST_F(WordStore, SaveWritesExactFormatAndLoadSaveRoundTrips) {
  // The entries cover text outside ASCII, which is written as plain UTF-8, characters that JSON
  // must escape, and an empty replacement, which has to survive as an empty string.
  const WordMap words{{u32("北京某某科技有限公司"), u32("某公司")},
                      {U"tab\there", U"quote\"back\\slash"},
                      {u32("ＡＢＣ"), U""}};
  save_word_map(settings_file(), words);
  const std::string expected = platform_lines(
      "{\n"
      "  \"北京某某科技有限公司\": \"某公司\",\n"
      "  \"tab\\there\": \"quote\\\"back\\\\slash\",\n"
      "  \"ＡＢＣ\": \"\"\n"
      "}");
  EXPECT_EQ(test::read_bytes(settings_file()), expected);
  const WordMap loaded = load_word_map(settings_file());
  EXPECT_EQ(loaded, words);
  save_word_map(settings_file(), loaded);
  EXPECT_EQ(test::read_bytes(settings_file()), expected);
  // An empty map is written as "{}" on a single line, so the expected bytes need no line-end
  // conversion.
  save_word_map(settings_file(), WordMap{});
  EXPECT_EQ(test::read_bytes(settings_file()), "{}");
}

TEST_F(WordStore, UpdateReplacesWholeMapAndSavesEvenWhenUnchanged) {
  SensitiveWordFilter filter(nullptr);
  filter.update_sensitive_words(WordMap{{U"a", U"1"}, {U"b", U"2"}});
  filter.update_sensitive_words(WordMap{{U"c", U"3"}});
  EXPECT_EQ(*filter.custom_words(), (WordMap{{U"c", U"3"}}));
  // With the file gone, its return proves that the second save of an equal map really wrote.
  // Skipping the write for an unchanged map would leave no file here.
  fs::remove(settings_file());
  filter.update_sensitive_words(WordMap{{U"c", U"3"}});
  EXPECT_EQ(test::read_bytes(settings_file()), platform_lines("{\n  \"c\": \"3\"\n}"));
}

TEST_F(WordStore, FailedSaveLogsPassesFailureOnAndKeepsNewMapAndOldFile) {
  SensitiveWordFilter filter(nullptr);
  filter.update_sensitive_words(WordMap{{U"old", U"x"}});
  const std::string before = test::read_bytes(settings_file());
  // Only the file loses its write permission; the directory stays writable. A save that put a new
  // file in its place could succeed regardless, so the store must treat the read-only mark as a
  // refusal.
  fs::permissions(settings_file(), fs::perms::owner_read);
  memory_handler().clear();
  EXPECT_THROW(filter.update_sensitive_words(WordMap{{U"new", U"y"}}), std::exception);
  // The new map is in force even though the save threw, so memory and file differ from here until
  // a save succeeds.
  EXPECT_EQ(*filter.custom_words(), (WordMap{{U"new", U"y"}}));
  EXPECT_EQ(test::read_bytes(settings_file()), before);
  const auto records = logs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], HasSubstr(" - ERROR - Error saving settings: cannot write '" +
                                    settings_file().string() + "': the file is read-only"));
  fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WordStore, CopyThatFailsAtLoadIsMadeBeforeTheFirstSaveOnly) {
  // Permission bits do not hold root back, so the copy would succeed at load and the case under
  // test would not arise.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into every folder";
  const std::string typo = "{\"张三\": \"某人\",\n \"李四\" \"某人\"}";
  test::write_bytes(settings_file(), typo);
  const fs::path dir = settings_file().parent_path();
  // Read and execute still allow the file to be opened and loaded, while a new entry in the
  // directory needs write permission.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);  // no copy can be made
  SensitiveWordFilter filter(nullptr);
  // Write permission has to be back before the update below, which must create the copy and then
  // write the table.
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_TRUE(filter.custom_words()->empty());
  const fs::path copy = dir / "sensitive_words.unreadable.json";
  ASSERT_FALSE(fs::exists(copy));
  ASSERT_EQ(filter.store_problems().size(), 1u);
  EXPECT_TRUE(filter.store_problems()[0].kept_aside.empty());
  // This drops the records of the load, so the single one expected later can only come from the
  // save.
  memory_handler().clear();
  // The damaged bytes exist only in the settings file at this point, so the save must copy them
  // before it overwrites them. The two checks that follow show both halves: the old text in the
  // copy and the new table in the file.
  filter.update_sensitive_words(WordMap{{U"a", U"b"}});
  EXPECT_EQ(test::read_bytes(copy), typo);
  EXPECT_EQ(test::read_bytes(settings_file()), platform_lines("{\n  \"a\": \"b\"\n}"));
  const auto records = logs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], HasSubstr(" - WARNING - Kept a copy of '" + settings_file().string() +
                                    "', which could not be loaded, as '" + copy.string() + "'"));
  // By now the file holds a table the filter wrote itself, so a second save has nothing to keep
  // aside and must leave the first copy alone.
  filter.update_sensitive_words(WordMap{{U"c", U"d"}});
  EXPECT_FALSE(fs::exists(copy.parent_path() / "sensitive_words.unreadable-2.json"));
  EXPECT_EQ(test::read_bytes(copy), typo);
}

TEST_F(WordStore, ConfigDirectoryThatCannotBeCreatedFailsConstruction) {
  const fs::path dir = config_dir_for(current_platform());
  // Only the parent is created, which leaves the directory's own name free for the plain file.
  fs::create_directories(dir.parent_path());
  test::write_bytes(dir, "a plain file where the directory belongs");
  // A damaged settings file still yields a working filter with an empty map, but a directory that
  // cannot exist leaves nowhere to save, and the constructor throws.
  EXPECT_THROW(SensitiveWordFilter filter(nullptr), std::exception);
  fs::remove(dir);
}

}  // namespace
}  // namespace velmora
