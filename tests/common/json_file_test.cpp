// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/json_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/directories.h"
#include "common/error.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::u32;
using ::testing::HasSubstr;

using test::platform_lines;

// An empty store has no line break between its brackets, unlike the one-entry list in
// StringListLayout.
TEST(JsonWrite, EmptyStoresAreTwoCharacters) {
  EXPECT_EQ(word_map_to_json(WordMap{}), "{}");
  EXPECT_EQ(strings_to_json({}), "[]");
}

TEST(JsonWrite, WordMapLayoutKeepsOrderAndNonAsciiAsItself) {
  // The entries are not in sorted order, so a writer that sorted its keys would fail here. The
  // expected text indents members by two spaces, puts no comma after the last one and has no line
  // break after the closing brace.
  const WordMap words{{u32("张三"), u32("某人")}, {U"ACME", U"***"}, {u32("é😀"), U""}};
  EXPECT_EQ(word_map_to_json(words), platform_lines("{\n"
                                                    "  \"张三\": \"某人\",\n"
                                                    "  \"ACME\": \"***\",\n"
                                                    "  \"é😀\": \"\"\n"
                                                    "}"));
}

TEST(JsonWrite, StringListLayout) {
  EXPECT_EQ(strings_to_json({U"b", u32("李白")}), platform_lines("[\n  \"b\",\n  \"李白\"\n]"));
  // Even a single element gets a line of its own, without a comma.
  EXPECT_EQ(strings_to_json({U"only"}), platform_lines("[\n  \"only\"\n]"));
}

TEST(JsonWrite, EscapesExactlyTheListedCharacters) {
  const std::pair<std::u32string, std::string> cases[] = {
      {U"\"", R"("\"")"},
      {U"\\", R"("\\")"},
      {U"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::u32string(1, U'\0'), R"("\u0000")"},
      {U"\x01\x0b\x1b\x1f", R"("\u0001\u000b\u001b\u001f")"},
      {U"\x7f", "\"\x7f\""},                  // DEL is not below U+0020
      {U"/", R"("/")"},                       // the solidus stays
      {U"\u2028\u2029", "\"\u2028\u2029\""},  // line separators stay as themselves
      {U"\u00a0\u3000\U0010FFFF", "\"\u00a0\u3000\U0010FFFF\""},
      {U" a'b ", R"(" a'b ")"},
  };
  for (const auto& [text, expected] : cases) {
    // append_json_string adds to what the string already holds, so each case starts with a fresh
    // one.
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, expected) << test::u8(text);
  }
}

TEST(JsonRead, WordMapInFileOrderAndDuplicateKeepsFirstPositionLastValue) {
  // Key b comes first with "1" and returns with "3" after a. The result is b=3, a=2 and then the
  // escaped key: the repeat changes the value but does not move the entry or add another.
  const WordMap words =
      parse_word_map(R"({"b": "1", "a": "2", "b": "3", "\u4e2d\n": "x\"y"})", "f.json");
  const WordMap expected{{U"b", U"3"}, {U"a", U"2"}, {u32("中\n"), U"x\"y"}};
  EXPECT_EQ(words, expected);
  EXPECT_TRUE(parse_word_map("{}", "f.json").empty());
  // White space, including CR LF, is allowed before, inside and after the object.
  EXPECT_TRUE(parse_word_map(" \r\n{ }\n", "f.json").empty());
}

TEST(JsonRead, WordMapRoundTripsEveryEscape) {
  WordMap words;
  std::u32string controls;
  for (char32_t c = 0; c < 0x20; ++c) controls += c;
  words.set(controls, U"\"\\/");
  words.set(u32("名字"), u32("替换\u3000"));
  // An empty key with an empty value is a legal entry and must survive the round trip.
  words.set(U"", U"");
  EXPECT_EQ(parse_word_map(word_map_to_json(words), "f.json"), words);
}

// Windows Notepad writes a UTF-8 byte-order mark at the start of the files it saves.
TEST(JsonRead, LeadingByteOrderMarkIsReadPast) {
  EXPECT_EQ(parse_word_map("\xEF\xBB\xBF{\"a\": \"b\"}", "f.json"), (WordMap{{U"a", U"b"}}));
  EXPECT_EQ(parse_string_array("\xEF\xBB\xBF[\"x\"]", "l.json").strings,
            std::vector<std::u32string>{U"x"});
}

// The whole table is read in one pass: a repeated key is found by a hash, not a search of the
// members before it (a table of 200,000 took minutes that way).
TEST(JsonRead, LargeTableKeepsFileOrderAndRepeatsInPlace) {
  std::string bytes = "{";
  const int n = 200000;
  // Each entry ends with a comma, so the two repeats added below follow directly and close the
  // object properly.
  for (int i = 0; i < n; ++i) bytes += "\"w" + std::to_string(i) + "\": \"r\",";
  bytes += "\"w0\": \"last\", \"w7\": \"seven\"}";
  const WordMap words = parse_word_map(bytes, "big.json");
  // The text holds 200,002 members, but the two repeats add no entry, so the size stays at
  // 200,000.
  ASSERT_EQ(words.size(), static_cast<std::size_t>(n));
  auto it = words.begin();
  EXPECT_EQ(it->first, U"w0");
  EXPECT_EQ(it->second, U"last");
  // w7 was the eighth entry and is still at index 7 with its new value; a reader that moved
  // repeats to the end would fail here.
  EXPECT_EQ((it + 7)->second, U"seven");
  EXPECT_EQ((words.end() - 1)->first, u32("w" + std::to_string(n - 1)));
}

TEST(JsonRead, RejectsWhatIsNotAnObjectOfTexts) {
  // Each pair holds an input and a phrase its message must contain. A byte-order mark is accepted
  // only at the very start, so "{}" followed by one is malformed. For a value of the wrong kind
  // the message names both the key and the kind found.
  const std::pair<std::string, std::string> cases[] = {
      {"", "is not valid JSON"},
      {"{", "is not valid JSON"},
      {"{\"a\": \"b\",}", "is not valid JSON"},
      {"{} \xEF\xBB\xBF", "is not valid JSON"},
      {"{\"a\": \"\xff\"}", "is not valid JSON"},
      {"{\"a\": \"\xed\xa0\x80\"}", "is not valid JSON"},  // an encoded surrogate
      {R"({"a": "\ud800"})", "is not valid JSON"},         // a lone surrogate escape
      {"[]", "must hold a JSON object"},
      {"\"text\"", "must hold a JSON object"},
      {R"({"a": 1})", "but that of \"a\" is a number"},
      {R"({"a": null})", "but that of \"a\" is null"},
      {R"({"a": "b", "c": {"d": "e"}})", "but that of \"c\" is an object"},
      {R"([{"a": 1}, "x")", "is not valid JSON"},  // malformed comes before the wrong kind
  };
  for (const auto& [bytes, phrase] : cases) {
    // The exception is caught by hand because its text is checked too: it must give the reason and
    // quote the path passed in, which serves only as a label since the bytes come from memory.
    try {
      parse_word_map(bytes, "/cfg/sensitive_words.json");
      ADD_FAILURE() << "accepted: " << bytes;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(phrase)) << bytes;
      EXPECT_THAT(e.what(), HasSubstr("'/cfg/sensitive_words.json'")) << bytes;
    }
  }
}

TEST(JsonRead, StringArrayCountsEveryElementAndKeepsTexts) {
  // Five elements hold three texts. The number and the null are counted but left out of strings,
  // so a difference between the two counts tells a caller that something was dropped. The repeated
  // "a" stays.
  const StringArray list = parse_string_array(R"(["a", 1, "a", null, "孔子"])", "l.json");
  EXPECT_TRUE(list.is_array);
  EXPECT_EQ(list.element_count, 5u);
  EXPECT_EQ(list.strings, (std::vector<std::u32string>{U"a", U"a", u32("孔子")}));
  // Valid JSON of another kind is no error here, unlike in parse_word_map: it comes back with
  // is_array false and no strings.
  for (const char* other : {"{}", R"({"a": "b"})", "3", "null", "\"x\""}) {
    const StringArray value = parse_string_array(other, "l.json");
    EXPECT_FALSE(value.is_array) << other;
    EXPECT_TRUE(value.strings.empty()) << other;
  }
  EXPECT_TRUE(parse_string_array("\xEF\xBB\xBF[]", "l.json").is_array);
  // Malformed input still throws, so is_array being false always stands for valid JSON of another
  // kind in these cases.
  EXPECT_THROW(parse_string_array("[\"a\"", "l.json"), Error);
}

// A hand-edited or damaged file may nest without end; reading it must fail or succeed, never
// overflow the stack.
TEST(JsonRead, DeepNestingNeitherCrashesNorCounts) {
  const std::size_t depth = 50000;
  // The text is 50,000 opening brackets and then as many closing ones. The outermost array holds a
  // single element, the next array, so element_count is 1 and there are no strings.
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  const StringArray list = parse_string_array(nested, "deep.json");
  EXPECT_TRUE(list.is_array);
  EXPECT_EQ(list.element_count, 1u);
  EXPECT_TRUE(list.strings.empty());
  // Without the closing brackets the same depth is malformed and must end in an Error.
  EXPECT_THROW(parse_string_array(std::string(depth, '['), "deep.json"), Error);
  // Here the deep value is well formed but is an array where a text is needed, so the word map is
  // refused.
  EXPECT_THROW(parse_word_map("{\"a\": " + nested + "}", "deep.json"), Error);
}

TEST(AtomicWrite, CreatesAndReplacesWholeKeepingMode) {
  const fs::path dir = test::make_temp_dir("atomic");
  const fs::path file = dir / "store.json";
  write_file_atomically(file, "first, longer content");
  EXPECT_EQ(test::read_bytes(file), "first, longer content");
  // Mode 0640 is set by hand so that the second write has something particular to preserve; a
  // replacement file made with default permissions would be likely to differ.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_file_atomically(file, "second");
  // The new content is shorter than the old, so any leftover tail of the first text would show.
  EXPECT_EQ(test::read_bytes(file), "second");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // One directory entry means that no temporary file remains beside the store.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, PrivateFileIsForItsOwnerOnly) {
  const fs::path dir = test::make_temp_dir("atomic-private");
  const fs::path file = dir / "store.json";
  const auto mode = [&] { return fs::status(file).permissions() & fs::perms::all; };
  const ::mode_t old_mask = ::umask(0);  // even where the user's mask would let others read
  // With the mask at zero nothing is taken from the requested mode, so 0600 has to come from the
  // function itself.
  write_private_file_atomically(file, "[]");
  ::umask(old_mask);
  EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write);
  // The existing file is opened to others as 0644. Unlike write_file_atomically, the private
  // variant must not carry that mode over.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  write_private_file_atomically(file, "[\"a\"]");
  EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test::read_bytes(file), "[\"a\"]");
}

TEST(AtomicWrite, FollowsSymbolicLink) {
  const fs::path dir = test::make_temp_dir("atomic-link");
  test::write_bytes(dir / "real.json", "old");
  fs::create_symlink(dir / "real.json", dir / "link.json");
  // The path given is the link, and the new content must land in its target. Renaming a new file
  // onto the link's own path would replace the link and leave real.json old.
  write_file_atomically(dir / "link.json", "new");
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(test::read_bytes(dir / "real.json"), "new");
}

TEST(AtomicWrite, FailuresNameTheFileAndLeaveNothingBehind) {
  const fs::path dir = test::make_temp_dir("atomic-fail");
  const fs::path read_only = dir / "ro.json";
  test::write_bytes(read_only, "keep me");
  // On POSIX, renaming over a file needs write permission on the directory, not on the file, so a
  // replacing write could succeed despite this mode. The test requires it to be refused.
  fs::permissions(read_only, fs::perms::owner_read);
  const fs::path missing_dir = dir / "gone" / "store.json";
  // Three targets fail for different reasons: a read-only file, a file in a directory that does
  // not exist, and a path that is itself a directory. The phrase is the part of the message that
  // tells them apart.
  for (const auto& [file, phrase] : {std::pair{read_only, std::string("read-only")},
                                     std::pair{missing_dir, std::string("No such file")},
                                     std::pair{dir, std::string("directory")}}) {
    try {
      write_file_atomically(file, "new");
      ADD_FAILURE() << "wrote " << file;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("cannot write '" + file.string() + "'"));
      EXPECT_THAT(e.what(), HasSubstr(phrase));
    }
  }
  EXPECT_EQ(test::read_bytes(read_only), "keep me");
  // Only ro.json is left, so no temporary file stayed behind and the missing directory "gone" was
  // not created.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A write that fails part-way (here: the file-size limit, as on a full disk) must leave the old
// content in place and no temporary file.
TEST(AtomicWrite, WriteFailingPartWayKeepsOldFile) {
  const fs::path dir = test::make_temp_dir("atomic-full");
  const fs::path file = dir / "store.json";
  test::write_bytes(file, "old content");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the file-size limit raises SIGXFSZ, whose default action ends the process. Ignoring
  // it makes the write return an error instead, which the function can turn into an Error.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so an unprivileged process can raise it again. At 16 bytes the
  // 4096-byte write can store at most the start of its content.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(write_file_atomically(file, std::string(4096, 'x')), Error);
  // The limit applies to the whole process, so it is lifted before anything else writes a file,
  // and the signal's handler is put back only after that.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(test::read_bytes(file), "old content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(SetAside, CopiesBesideUnderFreeName) {
  const fs::path dir = test::make_temp_dir("aside");
  const fs::path file = dir / "whitelist.json";
  test::write_bytes(file, "[oops");
  // The suffix goes between stem and extension. The first free name is taken: plain at first, then
  // with -2, so an earlier copy is not overwritten.
  EXPECT_EQ(set_aside_copy(file), dir / "whitelist.unreadable.json");
  test::write_bytes(file, "{oops again");
  EXPECT_EQ(set_aside_copy(file), dir / "whitelist.unreadable-2.json");
  EXPECT_EQ(test::read_bytes(dir / "whitelist.unreadable.json"), "[oops");
  EXPECT_EQ(test::read_bytes(dir / "whitelist.unreadable-2.json"), "{oops again");
  // The original stays where it was, because setting aside copies and does not move.
  EXPECT_EQ(test::read_bytes(file), "{oops again");
  EXPECT_THROW(set_aside_copy(dir / "missing.json"), Error);
}

TEST(ReadFile, NamesTheFileWhenItCannotBeRead) {
  const fs::path dir = test::make_temp_dir("read");
  try {
    read_file_bytes(dir / "none.json");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot read '" + (dir / "none.json").string() + "'"));
  }
  // A directory may be opened for reading on some systems, yet it must be reported as a failure
  // and not as an empty file.
  EXPECT_THROW(read_file_bytes(dir), Error);
  // The length is given because the constructor without it would stop at the NUL and yield "a".
  // The test needs all three bytes to pass through.
  test::write_bytes(dir / "a.json", std::string("a\0b", 3));
  EXPECT_EQ(read_file_bytes(dir / "a.json"), std::string("a\0b", 3));
}

}  // namespace
}  // namespace velmora
