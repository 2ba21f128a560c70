// SPDX-License-Identifier: AGPL-3.0-or-later
// The common layer's Windows conventions: the per-user folders from APPDATA and LOCALAPPDATA, the
// stores written with CR LF and replaced atomically, and paths with Chinese characters and blanks.
// The test home itself has such a name (support/test_support_windows.cpp).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/directories.h"
#include "common/error.h"
#include "common/json_file.h"
#include "common/text.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Sets (or, with no value, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied into a string before the change, because the pointer from _wgetenv may
  // not stay valid once the environment is modified. _wputenv_s removes a variable when given an
  // empty value. Only the pointer `name` is kept, so the text must outlive this object; the tests
  // pass literals.
  ScopedEnv(const wchar_t* name, std::optional<fs::path> value) : name_(name) {
    if (const wchar_t* old = _wgetenv(name)) old_ = old;
    _wputenv_s(name, value ? value->c_str() : L"");
  }
  // A variable that was not set before is removed again rather than left empty.
  ~ScopedEnv() { _wputenv_s(name_, old_ ? old_->c_str() : L""); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

struct DirCase {
  const char* what;
  const wchar_t* variable;
  bool set;
  // A function rather than a ready path, since the directory must be resolved after the case has
  // changed the environment.
  fs::path (*resolve)();
  fs::path tail;
};

TEST(WindowsDirectories, ComeFromTheirVariableOrTheHomeDirectory) {
  const fs::path chosen = test::make_temp_dir("用户 目录");
  const fs::path home = test::test_home();
  const DirCase cases[] = {
      {"config, APPDATA set", L"APPDATA", true, [] { return config_dir_for(Platform::windows); },
       fs::path("Velmora")},
      {"config, APPDATA unset", L"APPDATA", false, [] { return config_dir_for(Platform::windows); },
       fs::path("Velmora")},
      {"log, LOCALAPPDATA set", L"LOCALAPPDATA", true, [] { return log_dir(); },
       fs::path("Velmora") / "Logs"},
      {"log, LOCALAPPDATA unset", L"LOCALAPPDATA", false, [] { return log_dir(); },
       fs::path("Velmora") / "Logs"},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Restored at the end of each pass, so one case's variable does not leak into the next.
    // Without the variable, the expected path starts directly at the test home.
    ScopedEnv env(c.variable, c.set ? std::optional(chosen) : std::nullopt);
    EXPECT_EQ(c.resolve(), (c.set ? chosen : home) / c.tail);
  }
}

TEST(WindowsDirectories, ConfigDirectoryWithChineseNameIsCreatedWhole) {
  // Only the outer folder exists; 漫游 does not, so creating the configuration directory must also
  // create its missing parent.
  const fs::path appdata = test::make_temp_dir("配置 文件夹") / u8"漫游";
  ScopedEnv env(L"APPDATA", appdata);
  const fs::path dir = _get_config_dir();
  EXPECT_EQ(dir, appdata / "Velmora");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_THAT(path_text(dir), ::testing::EndsWith("配置 文件夹-2\\漫游\\Velmora"));
}

// Only the line breaks of the layout become CR LF; the line break inside the key stays the JSON
// escape \n. The words appear in the order they were set, not sorted, since 张三 comes before a key
// starting with "a".
TEST(WindowsStores, JsonTextUsesCrLfAndNoFinalLineBreak) {
  WordMap words;
  words.set(U"张三", U"某人");
  words.set(U"a\nb", U"x");
  EXPECT_EQ(word_map_to_json(words), "{\r\n  \"张三\": \"某人\",\r\n  \"a\\nb\": \"x\"\r\n}");
  EXPECT_EQ(strings_to_json({U"李四"}), "[\r\n  \"李四\"\r\n]");
  EXPECT_EQ(strings_to_json({}), "[]");
}

TEST(WindowsStores, AtomicReplaceOverwritesAnExistingFileInAChineseFolder) {
  const fs::path dir = test::make_temp_dir("存储 位置");
  const fs::path file = dir / "sensitive_words.json";
  test::write_bytes(file, "{\r\n  \"old\": \"旧\"\r\n}");
  write_file_atomically(file, "{\r\n  \"new\": \"新\"\r\n}");
  EXPECT_EQ(test::read_bytes(file), "{\r\n  \"new\": \"新\"\r\n}");
  // The new text is shorter than the old one, so a leftover tail would show up in the comparison.
  write_file_atomically(file, "{}");
  EXPECT_EQ(test::read_bytes(file), "{}");
  // Nothing but the store is left in its folder.
  std::vector<fs::path> entries(fs::directory_iterator(dir), fs::directory_iterator{});
  EXPECT_THAT(entries, ::testing::ElementsAre(file));
}

// Covers the path where no file exists yet at the name, in contrast to the replacement above.
TEST(WindowsStores, AtomicReplaceCreatesAFileWithAChineseName) {
  const fs::path file = test::make_temp_dir("新建") / u8"白名单 副本.json";
  write_file_atomically(file, "[]");
  EXPECT_EQ(read_file_bytes(file), "[]");
}

TEST(WindowsStores, FailedReplaceLeavesTheOldFileWhole) {
  const fs::path dir = test::make_temp_dir("只读");
  const fs::path file = dir / "whitelist.json";
  test::write_bytes(file, "[\r\n  \"甲\"\r\n]");
  // The read-only attribute makes Windows refuse the replacement. The write must then throw, keep
  // the old bytes and leave no temporary file in the folder.
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(write_file_atomically(file, "[]"), std::exception);
  // Made writable again so that the file does not hinder removal of the temporary directory.
  SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(test::read_bytes(file), "[\r\n  \"甲\"\r\n]");
  std::vector<fs::path> entries(fs::directory_iterator(dir), fs::directory_iterator{});
  EXPECT_THAT(entries, ::testing::ElementsAre(file));

  // A folder standing at the store's name is not replaced either.
  fs::create_directories(dir / "sensitive_words.json");
  EXPECT_THROW(write_file_atomically(dir / "sensitive_words.json", "{}"), std::exception);
  EXPECT_TRUE(fs::is_directory(dir / "sensitive_words.json"));
}

TEST(WindowsStores, MissingFileIsReportedWithItsChineseName) {
  const fs::path missing = test::make_temp_dir("缺失") / u8"没有.json";
  try {
    read_file_bytes(missing);
    FAIL() << "read_file_bytes did not throw";
  } catch (const std::exception& e) {
    // The name must come through in the encoding of this literal; a lossy conversion of the path
    // would break the match.
    EXPECT_THAT(e.what(), ::testing::HasSubstr("没有.json"));
  }
}

}  // namespace
}  // namespace velmora
