// SPDX-License-Identifier: AGPL-3.0-or-later
#include "whitelist/whitelist_manager.h"

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/directories.h"
#include "common/logger.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::u32;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using test::platform_lines;

// Each test starts without a configuration directory, with built-in lists in a fresh resources
// directory of its own and with an empty log buffer.
class Whitelist : public ::testing::Test {
 protected:
  // The tests share one configuration path within the process, so what an earlier test stored has
  // to go first. The two figures and one legal body written here are the source of the counts 2
  // and 1 in the log lines expected after loading. The log is cleared last, so that it holds only
  // what the test itself causes.
  void SetUp() override {
    fs::remove_all(config_dir_for(current_platform()));
    resources_ = test::make_temp_dir("resources");
    test::write_bytes(resources_ / "historical_figures.json", R"(["孔子", "李白"])");
    test::write_bytes(resources_ / "legal_whitelist.json", R"(["最高人民法院"])");
    setup_logger();
    memory_handler().clear();
  }
  // Worked out without a manager, so that a test can put a file in place before construction reads
  // it.
  static fs::path user_file() { return config_dir_for(current_platform()) / "whitelist.json"; }
  static void write_user_file(std::string_view bytes) {
    fs::create_directories(user_file().parent_path());
    test::write_bytes(user_file(), bytes);
  }
  // The log lines since the last clear, without their time stamps.
  static std::vector<std::string> logs() {
    std::vector<std::string> lines;
    // Cutting the first 22 characters leaves a line that starts at its level, such as "INFO -
    // Loaded ...". substr throws if a record is shorter than that.
    for (const auto& record : memory_handler().log_records()) lines.push_back(record.substr(22));
    return lines;
  }
  fs::path resources_;
};

TEST_F(Whitelist, ResolvesItsFilesAndLogsWhatTheBuiltInListsGave) {
  WhitelistManager manager(resources_);
  EXPECT_EQ(manager.config_dir(), config_dir_for(current_platform()));
  // SetUp removed this directory, so finding it here shows that the constructor creates it.
  EXPECT_TRUE(fs::is_directory(manager.config_dir()));
  EXPECT_EQ(manager.user_whitelist_file(), user_file());
  EXPECT_EQ(manager.system_whitelist_file(), resources_ / "historical_figures.json");
  EXPECT_EQ(manager.legal_whitelist_file(), resources_ / "legal_whitelist.json");
  EXPECT_THAT(manager.user_whitelist(), IsEmpty());
  // Both built-in lists end up in one sorted sequence: 孔 is U+5B54, 最 is U+6700 and 李 is U+674E,
  // which puts the legal body between the two figures.
  EXPECT_THAT(manager.system_whitelist(),
              ElementsAre(u32("孔子"), u32("最高人民法院"), u32("李白")));  // code-point order
  EXPECT_THAT(logs(), ElementsAre("INFO - Loaded 2 historical figures from system whitelist",
                                  "INFO - Loaded 1 legal entities from system whitelist"));
}

TEST_F(Whitelist, AddTrimsSavesAndMatchesTrimmedTexts) {
  WhitelistManager manager(resources_);
  // Drops the two loading lines, so the empty log at the end shows that a successful add logs
  // nothing.
  memory_handler().clear();
  manager.add_term(u32("  张三 "));
  EXPECT_THAT(manager.user_whitelist(), ElementsAre(u32("张三")));
  EXPECT_EQ(test::read_bytes(user_file()), platform_lines("[\n  \"张三\"\n]"));
  // The looked-up text is trimmed as well as the added term; the ideographic space U+3000 counts
  // as whitespace on both sides.
  for (const char* text : {" 张三", "张三\n", "\u3000张三\u3000", "张三"}) {
    EXPECT_TRUE(manager.is_whitelisted(u32(text))) << text;
  }
  EXPECT_THAT(logs(), IsEmpty());
}

// A lookup compares the whole trimmed text with whole terms. Neither a part of a term (孔) nor a
// longer text containing one (孔子曰) matches, and this holds for user terms and built-in terms
// alike.
TEST_F(Whitelist, TestIsWholeTextCaseSensitiveEquality) {
  WhitelistManager manager(resources_);
  manager.add_term(U"abc");
  const std::pair<const char*, bool> cases[] = {
      {"abc", true},         {"ABC", false},         {"abcd", false},
      {"ab", false},         {"孔子", true},         {"孔子曰", false},
      {"孔", false},         {"最高人民法院", true}, {"北京市最高人民法院", false},
      {"\u200b孔子", false},  // a zero-width space is not whitespace
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(manager.is_whitelisted(u32(text)), expected) << text;
  }
}

TEST_F(Whitelist, BlankTermsChangeAndWriteNothing) {
  WhitelistManager manager(resources_);
  // These trim to nothing, including the ideographic space U+3000 and the no-break space U+00A0.
  // Such a term is dropped before any save, so the user file does not even come into being.
  for (const char* term : {"", "   ", "\u3000\u3000", "\t\n\u00a0"}) manager.add_term(u32(term));
  EXPECT_THAT(manager.user_whitelist(), IsEmpty());
  EXPECT_FALSE(fs::exists(user_file()));
}

TEST_F(Whitelist, AddingPresentTermWritesTheFileAgain) {
  WhitelistManager manager(resources_);
  manager.add_term(U"b");
  manager.add_term(U"a");
  const std::string saved = test::read_bytes(user_file());
  // Added as b, then a, but stored in sorted order.
  EXPECT_EQ(saved, platform_lines("[\n  \"a\",\n  \"b\"\n]"));
  // With the file gone, its return after the next add proves that adding a term already present
  // still saves. " a" trims to the stored "a", so the content is the same as before.
  fs::remove(user_file());
  manager.add_term(U" a");
  EXPECT_EQ(test::read_bytes(user_file()), saved);
}

// remove_term compares its argument as given, unlike add_term and is_whitelisted, which trim
// first: " x" does not remove "x". A built-in term such as 孔子 cannot be removed this way and goes
// on matching.
TEST_F(Whitelist, RemoveTakesTheUntrimmedTermOnlyFromTheUserSet) {
  WhitelistManager manager(resources_);
  manager.add_term(U"x");
  // Deleted so that any save by the loop below would show as a new file.
  fs::remove(user_file());
  for (const char* term : {"y", " x", "x\u3000", "孔子"}) manager.remove_term(u32(term));
  EXPECT_FALSE(fs::exists(user_file()));  // nothing removed, nothing written
  EXPECT_THAT(manager.user_whitelist(), ElementsAre(U"x"));
  EXPECT_TRUE(manager.is_whitelisted(u32("孔子")));
  manager.remove_term(U"x");
  EXPECT_THAT(manager.user_whitelist(), IsEmpty());
  // Removing the last term writes an empty array; the file is not deleted.
  EXPECT_EQ(test::read_bytes(user_file()), "[]");
}

// Each case writes raw bytes, loads them and checks that the terms, the log, the reported problem
// and the copy agree. Non-text elements inside an array are skipped without a problem, whereas a
// valid document that is not an array is a problem without an ERROR line, and broken JSON or UTF-8
// is a problem with one.
TEST_F(Whitelist, UserFileContentCases) {
  struct Case {
    std::string bytes;
    std::vector<std::u32string> terms;
    bool logs_error;
    bool is_problem;  // in use as the empty stand-in, copied aside at once
  };
  const Case cases[] = {
      {"[\"b\", \"a\", \"b\"]", {U"a", U"b"}, false, false},
      {"[]", {}, false, false},
      {"\xEF\xBB\xBF[\"a\"]", {U"a"}, false, false},  // Windows Notepad's byte-order mark
      {"[\"a\", 1, null]", {U"a"}, false, false},
      {"{\"a\": \"b\"}", {}, false, true},  // not an array: empty, without an ERROR line
      {"\"a\"", {}, false, true},
      {"[\"a\",", {}, true, true},
      {"", {}, true, true},
      {std::string("\0\x01\xff", 3), {}, true, true},
      {"[\"\xE5\xAD\"]", {}, true, true},  // a truncated UTF-8 sequence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Also removes the copy left by the case before, which would otherwise upset the checks on the
    // copy below.
    fs::remove_all(config_dir_for(current_platform()));
    memory_handler().clear();
    write_user_file(c.bytes);
    WhitelistManager manager(resources_);
    EXPECT_EQ(manager.user_whitelist(), c.terms);
    const auto lines = logs();
    // Two lines come from the built-in lists and each true flag adds one: the unfinished array
    // gives 2 + 1 + 1 = 4, the bare string 2 + 0 + 1 = 3.
    ASSERT_EQ(lines.size(), 2u + c.logs_error + c.is_problem);
    if (c.logs_error) {
      EXPECT_THAT(lines[0], HasSubstr("ERROR - Error loading user whitelist: '" +
                                      user_file().string() + "'"));
    }
    const fs::path copy = user_file().parent_path() / "whitelist.unreadable.json";
    ASSERT_EQ(manager.store_problem().has_value(), c.is_problem);
    if (c.is_problem) {
      EXPECT_EQ(lines[c.logs_error], "WARNING - Kept a copy of '" + user_file().string() +
                                         "', which could not be loaded, as '" + copy.string() +
                                         "'");
      EXPECT_EQ(manager.store_problem()->file, user_file());
      EXPECT_EQ(manager.store_problem()->kept_aside, copy);
      EXPECT_FALSE(manager.store_problem()->reason.empty());
      // The copy has to match byte for byte, a NUL and invalid UTF-8 included, so that nothing the
      // user had is lost.
      EXPECT_EQ(test::read_bytes(copy), c.bytes);
    } else {
      EXPECT_FALSE(fs::exists(copy));
    }
  }
}

// Something stands at the file's name but cannot be read as a file. That must not pass for a
// missing file, which would simply mean an empty list.
TEST_F(Whitelist, FolderOrDanglingLinkAtTheNameIsAProblem) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "dangling link" : "folder");
    fs::remove_all(config_dir_for(current_platform()));
    fs::create_directories(user_file().parent_path());
    if (link) {
      // The target is never created, so following the link leads nowhere.
      fs::create_symlink(user_file().parent_path() / "gone.json", user_file());
    } else {
      fs::create_directory(user_file());
    }
    memory_handler().clear();
    WhitelistManager manager(resources_);
    EXPECT_THAT(logs()[0], HasSubstr("ERROR - Error loading user whitelist: cannot read '" +
                                     user_file().string() + "'"));
    ASSERT_TRUE(manager.store_problem().has_value());
    // There are no bytes to copy here, so the problem is reported with an empty copy path.
    EXPECT_TRUE(manager.store_problem()->kept_aside.empty());
  }
}

// The closing bracket is missing, so loading reports a problem. A successful save puts a readable
// file in place and ends the problem, but the copy with the original bytes stays.
TEST_F(Whitelist, ProblemEndsWithTheFirstTermSaved) {
  write_user_file("[\"甲\"");
  WhitelistManager manager(resources_);
  ASSERT_TRUE(manager.store_problem().has_value());
  manager.add_term(U"乙");
  EXPECT_FALSE(manager.store_problem().has_value());
  EXPECT_EQ(test::read_bytes(user_file().parent_path() / "whitelist.unreadable.json"), "[\"甲\"");
}

// Loading keeps stored terms as they are, while a looked-up text is trimmed: " 王五 " becomes "王五",
// which does not equal the stored term with its blanks.
TEST_F(Whitelist, StoredTermWithSurroundingWhitespaceNeverMatches) {
  write_user_file(R"([" 王五 ", "赵六"])");
  WhitelistManager manager(resources_);
  EXPECT_FALSE(manager.is_whitelisted(u32(" 王五 ")));
  EXPECT_FALSE(manager.is_whitelisted(u32("王五")));
  EXPECT_TRUE(manager.is_whitelisted(u32("赵六")));
}

TEST_F(Whitelist, BuiltInFilesAreReadEachOnItsOwn) {
  struct Case {
    const char* figures;  // nullptr: file missing
    const char* legal;
    std::vector<std::string> lines;
    std::vector<std::u32string> terms;
  };
  const fs::path figures = resources_ / "historical_figures.json";
  const fs::path legal = resources_ / "legal_whitelist.json";
  // The logged number counts array elements, not terms kept: the list with 李白 twice and the number
  // 7 logs 4 but yields two terms. Columns in the parse errors count bytes: the unfinished 李白
  // array has 1 + 1 + 6 + 1 = 9 bytes, so its end is met at column 10. An object in place of an
  // array adds no terms and no log line.
  const Case cases[] = {
      {nullptr,
       nullptr,
       {"WARNING - System whitelist file not found: " + figures.string(),
        "WARNING - Legal whitelist file not found: " + legal.string()},
       {}},
      {R"(["李白", "杜甫", "李白", 7])",
       R"(["公安部"])",
       {"INFO - Loaded 4 historical figures from system whitelist",
        "INFO - Loaded 1 legal entities from system whitelist"},
       {u32("公安部"), u32("李白"), u32("杜甫")}},
      {"[\"李白\"",
       R"(["公安部"])",
       {"ERROR - Error loading historical figures whitelist: '" + figures.string() +
            "' is not valid JSON: parse error at line 1, column 10: syntax error while parsing "
            "array - unexpected end of input; expected ']'",
        "INFO - Loaded 1 legal entities from system whitelist"},
       {u32("公安部")}},
      {R"({"a": "b"})",
       "\xEF\xBB\xBF[\"公安部\"]",
       {"INFO - Loaded 1 legal entities from system whitelist"},
       {u32("公安部")}},
      {"[\"李白\"] x",
       "",
       {"ERROR - Error loading historical figures whitelist: '" + figures.string() +
            "' is not valid JSON: parse error at line 1, column 12: syntax error while parsing "
            "value - invalid literal; last read: '\"李白\"] x'; expected end of input",
        "ERROR - Error loading legal whitelist: '" + legal.string() +
            "' is not valid JSON: parse error at line 1, column 1: syntax error while parsing "
            "value - unexpected end of input; expected '[', '{', or a literal"},
       {}},
  };
  for (const Case& c : cases) {
    // Both files go first, so that a nullptr really means a missing file and not the content of
    // the previous case.
    fs::remove(figures);
    fs::remove(legal);
    if (c.figures) test::write_bytes(figures, c.figures);
    if (c.legal) test::write_bytes(legal, c.legal);
    memory_handler().clear();
    WhitelistManager manager(resources_);
    EXPECT_EQ(logs(), c.lines);
    std::vector<std::u32string> expected = c.terms;
    // The manager returns its terms in code-point order; sorting here lets a case list them in any
    // order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(manager.system_whitelist(), expected);
  }
}

// A failed save is logged and thrown to the caller, but the change in memory is not rolled back:
// "k" stays in the user set although nothing reached the disk.
TEST_F(Whitelist, SaveAfterConfigDirectoryRemovedFailsAndKeepsTheChange) {
  WhitelistManager manager(resources_);
  memory_handler().clear();
  // The constructor made this directory, so it has to be removed after construction for the save
  // to fail.
  fs::remove_all(manager.config_dir());
  try {
    manager.add_term(U"k");
    ADD_FAILURE() << "save succeeded without its directory";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot write '" + user_file().string() + "'"));
  }
  EXPECT_FALSE(fs::exists(manager.config_dir()));  // not created again by this store
  EXPECT_THAT(manager.user_whitelist(), ElementsAre(U"k"));
  const auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("ERROR - Error saving user whitelist: cannot write '" +
                                  user_file().string() + "': No such file or directory"));
}

// The text in the array is usable, so loading reports no problem. Saving would lose the number 2,
// however, so the original bytes are copied aside before the first save overwrites them.
TEST_F(Whitelist, ArrayWithNonTextsIsKeptAsideBeforeFirstSave) {
  const char* bytes = "[\"甲\", 2]";
  write_user_file(bytes);
  WhitelistManager manager(resources_);
  EXPECT_FALSE(manager.store_problem().has_value());  // its texts are in use
  // Clears the loading lines, leaving the copy's warning as the only line expected after the add.
  memory_handler().clear();
  manager.add_term(U"new");
  const fs::path copy = user_file().parent_path() / "whitelist.unreadable.json";
  EXPECT_EQ(test::read_bytes(copy), bytes);
  const auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARNING - Kept a copy of '" + user_file().string() +
                          "', which could not be loaded, as '" + copy.string() + "'");
  // A second save must not make another copy, which would carry the suffix "-2".
  manager.add_term(U"newer");
  EXPECT_FALSE(fs::exists(user_file().parent_path() / "whitelist.unreadable-2.json"));
}

TEST_F(Whitelist, WellFormedFileIsNotKeptAside) {
  write_user_file(R"(["甲"])");
  WhitelistManager manager(resources_);
  manager.add_term(U"乙");
  // One entry means the store alone: neither a copy nor a temporary file remains beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(manager.config_dir()), fs::directory_iterator()),
            1);
}

TEST_F(Whitelist, ConfigDirectoryThatCannotBeCreatedFailsConstruction) {
  const fs::path dir = config_dir_for(current_platform());
  fs::create_directories(dir.parent_path());
  // A plain file at the directory's path makes it impossible to create the directory. The parent
  // is made first so that this file can be written.
  test::write_bytes(dir, "a plain file");
  EXPECT_THROW(WhitelistManager manager(resources_), std::filesystem::filesystem_error);
  // The path is shared with the other tests of the process, so the blocking file is taken away
  // again.
  fs::remove(dir);
}

}  // namespace
}  // namespace velmora
