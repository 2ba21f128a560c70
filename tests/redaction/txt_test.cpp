// SPDX-License-Identifier: AGPL-3.0-or-later
// .txt processing: the charset choice on the sample, decoding, line ends and streaming output.
#include <unicode/ucnv.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/directories.h"
#include "common/logger.h"
#include "common/text.h"
#include "documents/txt/txt_charset.h"
#include "documents/txt/txt_line_reader.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::read_bytes;
using test::u32;
using test::write_bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// `utf8` encoded in `charset` by ICU (the "UTF-16" converter writes a big-endian byte-order mark).
std::string encode(std::string_view utf8, const char* charset) {
  UErrorCode err = U_ZERO_ERROR;
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t size = ucnv_convert(charset, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                    utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// `bytes` in `charset` decoded by ICU into UTF-8, undecodable bytes as U+FFFD.
std::string encode_from(std::string_view bytes, const char* charset) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* from = ucnv_open(charset, &err);
  ucnv_setToUCallBack(from, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  UConverter* to = ucnv_open("UTF-8", &err);
  std::string out(bytes.size() * 4 + 16, '\0');
  char* target = out.data();
  const char* source = bytes.data();
  ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, bytes.data() + bytes.size(),
                 nullptr, nullptr, nullptr, nullptr, true, true, &err);
  ucnv_close(from);
  ucnv_close(to);
  if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

class CapturedLog : public LogHandler {
 public:
  std::vector<std::string> lines;

 protected:
  void emit(const LogRecord& record, const std::string&) override {
    lines.push_back(std::string(level_name(record.level)) + ": " + record.message);
  }
};

// Every record logged from here on (the logger keeps its handlers, so one per test program).
CapturedLog& captured_log() {
  static const std::shared_ptr<CapturedLog> log = [] {
    auto handler = std::make_shared<CapturedLog>();
    logger().add_handler(handler);
    return handler;
  }();
  return *log;
}

// Plain prose with nothing that a rule masks, so that only decoding shows in the output.
const std::string kTraditional =
    "當事人對自己提出的訴訟請求所依據的事實，應當提供證據加以證明。沒有證據或者證據不足以證明"
    "當事人的事實主張的，由負有舉證證明責任的當事人承擔不利的後果。雙方簽訂的契約係真實意思表示，"
    "內容合法有效，雙方均應按照約定全面履行自己的義務。\n";

const std::string kSimplified =
    "本院认为，当事人对自己提出的诉讼请求所依据的事实，应当提供证据加以证明。没有证据或者证据不足以"
    "证明当事人的事实主张的，由负有举证证明责任的当事人承担不利的后果。双方签订的合同系真实意思表示"
    "，"
    "内容合法有效，双方均应按照约定全面履行自己的义务。\n";

// `size` bytes of ASCII prose (a long run of one letter would look like a code to the rules).
std::string ascii_words(std::size_t size) {
  std::string text;
  while (text.size() < size) text += "the parties agree to these terms. ";
  return text.substr(0, size);
}

TEST(CharsetChoice, StrictDecodesAcceptACutLastCharacterOnlyWhenAllowed) {
  const struct {
    std::string bytes;
    const char* charset;
    bool may_end_cut;
    bool expected;
  } cases[] = {
      {"\xE4\xB8\xAD", "UTF-8", false, true},
      {"ab\xE4\xB8", "UTF-8", true, true},
      {"ab\xE4\xB8", "UTF-8", false, false},
      {"ab\xED\xA0\x80", "UTF-8", true, false},  // a surrogate is never valid
      {"\xC0\xAF", "UTF-8", true, false},        // overlong
      {"\xFF"
       "ab",
       "UTF-8", true, false},
      {encode("中文", "GB18030"), "GB18030", false, true},
      {"ab\xD6", "GB18030", true, true},
      {"ab\xD6", "GB18030", false, false},
      {"", "UTF-8", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodes_strictly(c.bytes, c.charset, c.may_end_cut), c.expected)
        << c.charset << " cut=" << c.may_end_cut << " bytes=" << c.bytes;
  }
}

TEST(CharsetChoice, FollowsTheOrderOfChoice) {
  const std::string utf8 = kSimplified;
  const std::string gb = encode(kSimplified, "GB18030");
  const std::string big5 = encode(kTraditional, "Big5");
  const std::string hz = encode("本院认为", "HZ");
  const std::string cut_utf8 = utf8.substr(0, utf8.size() - 2);
  const std::string garbage = "\xFF\xFF\xFF\xFF";
  const std::string hkscs = encode("佢哋喺度食咗飯", "big5hk");
  const struct {
    const char* label;
    std::string sample;
    bool cut;
    CharsetGuess guess;
    std::string expected;
  } cases[] = {
      // From 0.7 up the name stands.
      {"confident name", gb, false, {"WINDOWS-1252", 0.7}, "WINDOWS-1252"},
      {"confident big5", big5, false, {"BIG5", 0.95}, "BIG5"},
      {"confident ascii", "plain", false, {"ASCII", 0.99}, "utf-8"},
      {"confident escapes beat the 7-bit utf-8 test", hz, false, {"HZ-GB-2312", 0.9}, "HZ-GB-2312"},
      // Below 0.7: strict UTF-8, then strict GB18030, then the name.
      {"unsure: utf-8", utf8, false, {"WINDOWS-1252", 0.69}, "utf-8"},
      {"unsure: gb18030", gb, false, {"WINDOWS-1252", 0.3}, "gb18030"},
      {"unsure big5 reads as gb18030", big5, false, {"BIG5", 0.2}, "gb18030"},
      {"unsure escapes", hz, false, {"HZ-GB-2312", 0.5}, "utf-8"},
      {"unsure, neither decodes", garbage, false, {"WINDOWS-1252", 0.3}, "WINDOWS-1252"},
      {"unsure, cut utf-8", cut_utf8, true, {"ISO-8859-1", 0.2}, "utf-8"},
      {"cut only at the limit", cut_utf8, false, {"ISO-8859-1", 0.2}, "WINDOWS-1252"},
      {"nothing named", garbage, false, {"", 0.0}, "utf-8"},
      // A guess that names nothing is no sure UTF-8, whatever its confidence.
      {"nothing named, gb18030", gb, false, {"", 1.0}, "gb18030"},
      {"nothing named, utf-8", utf8, false, {"", 1.0}, "utf-8"},
      // ISO-8859-1 is read as windows-1252, whose € and curly quotes sit on its C1 controls.
      {"latin-1",
       "\x93"
       "caf\xE9\x94 \x80",
       false,
       {"ISO-8859-1", 0.9},
       "WINDOWS-1252"},
      // Big5 that holds Hong Kong characters is read with the HKSCS table.
      {"big5 with hkscs", hkscs, false, {"BIG5", 0.9}, "BIG5-HKSCS"},
      {"big5 without hkscs", big5, false, {"BIG5", 0.9}, "BIG5"},
      // A name ICU cannot decode is as good as no confidence, and never the answer.
      {"unknown name: utf-8", utf8, false, {"VISCII", 0.99}, "utf-8"},
      {"unknown name: gb18030", gb, false, {"ISO-8859-16", 0.99}, "gb18030"},
      {"unknown name, neither decodes", garbage, false, {"VISCII", 0.99}, "utf-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_charset(c.sample, c.cut, c.guess), c.expected) << c.label;
  }
}

TEST(CharsetChoice, NameIcuCannotDecodeIsLoggedAsAWarning) {
  captured_log().lines.clear();
  EXPECT_EQ(choose_charset(encode("张三", "GB18030"), false, {"VISCII", 0.99}), "gb18030");
  EXPECT_THAT(
      captured_log().lines,
      ::testing::ElementsAre(HasSubstr("WARNING: Cannot decode the detected charset VISCII")));
}

TEST(CharsetChoice, DetectorNamesChineseCharsets) {
  EXPECT_EQ(detect_charset(encode(kSimplified, "GB18030"), false).name, "GB18030");
  EXPECT_EQ(detect_charset(encode(kTraditional, "Big5"), false).name, "BIG5");
  EXPECT_EQ(detect_charset(kSimplified, false).name, "UTF-8");
}

TEST(CharsetChoice, EveryDetectorNameOpensAnIcuConverter) {
  // ICU has no converter for ISO-8859-16 or VISCII; choose_charset turns those away.
  const char* names[] = {"ASCII",
                         "UTF-8",
                         "UTF-16",
                         "UTF-32",
                         "BIG5",
                         "EUC-TW",
                         "GB18030",
                         "HZ-GB-2312",
                         "ISO-2022-CN",
                         "ISO-2022-JP",
                         "ISO-2022-KR",
                         "EUC-JP",
                         "EUC-KR",
                         "SHIFT_JIS",
                         "UHC",
                         "KOI8-R",
                         "IBM852",
                         "IBM855",
                         "IBM866",
                         "MAC-CYRILLIC",
                         "ISO-8859-1",
                         "ISO-8859-2",
                         "ISO-8859-5",
                         "ISO-8859-7",
                         "ISO-8859-9",
                         "ISO-8859-13",
                         "ISO-8859-15",
                         "WINDOWS-1250",
                         "WINDOWS-1251",
                         "WINDOWS-1252",
                         "WINDOWS-1253",
                         "WINDOWS-1255",
                         "WINDOWS-1256",
                         "WINDOWS-1257",
                         "WINDOWS-1258",
                         "TIS-620",
                         "MAC-CENTRALEUROPE"};
  for (const char* name : names) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(icu_charset_name(name).c_str(), &err);
    EXPECT_TRUE(U_SUCCESS(err)) << name << " -> " << icu_charset_name(name);
    if (converter) ucnv_close(converter);
  }
}

TEST(TxtLineReader, SplitsAfterEachOfTheThreeLineEndsOnly) {
  const fs::path file = make_temp_dir() / "lines.txt";
  write_bytes(file,
              "a\r\nb\rc\nd\r\re\xC2\x85"
              "f\xE2\x80\xA8g\fh\r");
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<std::u32string> lines;
  {
    TxtLineReader reader(in, "UTF-8", "lines.txt");
    std::u32string line;
    while (reader.next_line(line)) lines.push_back(line);
  }
  std::fclose(in);
  EXPECT_EQ(lines, (std::vector<std::u32string>{U"a\n", U"b\n", U"c\n", U"d\n", U"\n",
                                                U"e\u0085f\u2028g\fh\n"}));
}

// The reader decodes UTF-8 in 64 KiB chunks on its own fast path; whatever the bytes and wherever
// a chunk ends, the text must be that of the common replacing decoder, with line ends normalised.
TEST(TxtLineReader, Utf8ReadsLikeTheCommonDecoderAcrossChunks) {
  const std::string pieces[] = {
      "a",    "中",       "\xF0\x9F\x98\x80", "\xC3\xA9",     "\r\n",     "\r",
      "\n",   "\xFF",     "\xE4\xB8",         "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90",
      "\x80", "\xE0\x9F", "\xF0\x9F\x98"};
  std::mt19937 rng(7);
  std::string bytes;
  while (bytes.size() < 300000) bytes += pieces[rng() % std::size(pieces)];
  const fs::path file = make_temp_dir() / "mixed.txt";
  write_bytes(file, bytes);

  std::u32string expected;
  const std::u32string whole = utf8_to_u32(bytes);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == U'\r' && i + 1 < whole.size() && whole[i + 1] == U'\n') continue;
    expected.push_back(whole[i] == U'\r' ? U'\n' : whole[i]);
  }
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::u32string got;
  {
    TxtLineReader reader(in, "UTF-8", "mixed.txt");
    std::u32string line;
    while (reader.next_line(line)) got += line;
  }
  std::fclose(in);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// Through ICU the text arrives in UTF-16 units, so a character beyond the BMP can be split across
// two outputs of the converter, and a CR LF across two chunks of input.
TEST(TxtLineReader, IcuCharsetsReadWholeCharactersAcrossChunks) {
  const std::string pieces[] = {"a",  "中", "\xF0\x9F\x98\x80", "\xF0\xA0\x80\x80", "\r\n", "\r",
                                "\n", "é"};
  std::mt19937 rng(11);
  std::string text;
  while (text.size() < 400000) text += pieces[rng() % std::size(pieces)];
  std::u32string expected;
  const std::u32string whole = utf8_to_u32(text);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i] == U'\r' && i + 1 < whole.size() && whole[i + 1] == U'\n') continue;
    expected.push_back(whole[i] == U'\r' ? U'\n' : whole[i]);
  }
  for (const char* charset : {"UTF-16LE", "UTF-16BE", "GB18030", "UTF-32LE"}) {
    const fs::path file = make_temp_dir() / "icu.txt";
    write_bytes(file, encode(text, charset));
    std::FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::u32string got;
    {
      TxtLineReader reader(in, charset, "icu.txt");
      std::u32string line;
      while (reader.next_line(line)) got += line;
    }
    std::fclose(in);
    EXPECT_EQ(got.size(), expected.size()) << charset;
    EXPECT_TRUE(got == expected) << charset;
  }
}

// The lines of `bytes` as the UTF-8 reader delivers them.
std::vector<std::u32string> read_utf8_lines(const std::string& bytes) {
  const fs::path file = make_temp_dir() / "lines.txt";
  write_bytes(file, bytes);
  std::FILE* in = std::fopen(file.c_str(), "rb");
  EXPECT_NE(in, nullptr);
  std::vector<std::u32string> lines;
  if (!in) return lines;
  {
    TxtLineReader reader(in, "UTF-8", "lines.txt");
    std::u32string line;
    while (reader.next_line(line)) lines.push_back(line);
  }
  std::fclose(in);
  return lines;
}

// Only the first character of the input is taken as a byte-order mark, and a line that held
// nothing else is no line; line ends and characters that straddle the 64 KiB chunks of input
// (a CR LF, a three-byte character, a line longer than a chunk) come out whole.
TEST(TxtLineReader, Utf8ByteOrderMarkAndChunkEdges) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string zhong;
  for (int i = 0; i < 21845; ++i) zhong += "中";  // 65535 bytes: a CR after it ends the chunk
  const std::u32string zhong32 = utf8_to_u32(zhong);
  struct Case {
    std::string bytes;
    std::vector<std::u32string> lines;
  };
  const Case cases[] = {
      {bom, {}},
      {bom + "\n", {U"\n"}},
      {bom + bom + "a", {U"\uFEFFa"}},
      {"\n" + bom, {U"\n", U"\uFEFF"}},
      {"\r" + bom + "\r\n", {U"\n", U"\uFEFF\n"}},
      {zhong + "\r\nx", {zhong32 + U"\n", U"x"}},
      {zhong + "\r\r", {zhong32 + U"\n", U"\n"}},
      {"a" + zhong + "\n", {U"a" + zhong32 + U"\n"}},
      {"ab" + zhong + "\xE4\xB8", {U"ab" + zhong32 + U"\uFFFD"}},
      {zhong + zhong + zhong + "\n", {zhong32 + zhong32 + zhong32 + U"\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(read_utf8_lines(c.bytes) == c.lines) << c.bytes.size() << " bytes";
  }
}

// Lines ended by CR alone, many to a chunk, are each found once.
TEST(TxtLineReader, Utf8ManyLinesEndedByCrAlone) {
  std::string bytes;
  std::vector<std::u32string> expected;
  for (int i = 0; i < 30000; ++i) {
    bytes += std::to_string(i) + "中\r";
    expected.push_back(utf8_to_u32(std::to_string(i) + "中\n"));
  }
  EXPECT_TRUE(read_utf8_lines(bytes) == expected);
}

// The encoder keeps its storage from line to line; shorter and longer lines after each other give
// what a fresh encoding gives.
TEST(OutputUtf8Encoder, ReusedStorageEncodesEachLineAlone) {
  OutputUtf8Encoder encoder;
  const std::u32string lines[] = {U"中文\n",
                                  U"a",
                                  U"",
                                  std::u32string(5000, U'中') + U"\n",
                                  std::u32string{U'\U0001F600', char32_t{0xD800}, U'é', U'\n'},
                                  std::u32string(20000, U'x')};
  for (const auto& line : lines) {
    EXPECT_EQ(encoder.encode(line), to_output_utf8(line));
  }
  std::string separated = "中";
  separated += kLineSeparator;
  EXPECT_EQ(encoder.encode(U"中\n"), separated);
}

// Read strictly, a file fails at its first undecodable bytes, wherever they lie, but a U+FFFD that
// is text of the file is no failure.
TEST(TxtLineReader, StrictReadingFailsOnlyOnUndecodableBytes) {
  const std::string long_line(100000, 'a');
  const struct {
    const char* label;
    std::string bytes;
    const char* charset;
    bool fails;
  } cases[] = {
      {"valid utf-8", "中文\n" + long_line + "中\n", "UTF-8", false},
      {"u+fffd as text", "a\xEF\xBF\xBD\n", "UTF-8", false},
      {"invalid byte in a later chunk", long_line + "\xFF\n", "UTF-8", true},
      {"cut character at the end", "ab\xE4\xB8", "UTF-8", true},
      {"surrogate", "\xED\xA0\x80\n", "UTF-8", true},
      {"valid gb18030", encode("中文\n", "GB18030"), "GB18030", false},
      {"invalid gb18030", long_line + "\xFF\n", "GB18030", true},
  };
  for (const auto& c : cases) {
    const fs::path file = make_temp_dir() / "strict.txt";
    write_bytes(file, c.bytes);
    std::FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    bool failed = false;
    try {
      TxtLineReader reader(in, c.charset, "strict.txt", true);
      std::u32string line;
      while (reader.next_line(line)) {
      }
    } catch (const TxtDecodeError& e) {
      failed = true;
      EXPECT_THAT(e.what(), HasSubstr("strict.txt")) << c.label;
    }
    std::fclose(in);
    EXPECT_EQ(failed, c.fails) << c.label;
    // Read with replacement, the same bytes are what the reader reports as replaced.
    in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    {
      TxtLineReader reader(in, c.charset, "strict.txt");
      std::u32string line;
      while (reader.next_line(line)) {
      }
      EXPECT_EQ(reader.replaced_bytes(), c.fails) << c.label;
    }
    std::fclose(in);
  }
}

TEST(TxtLineReader, UnknownCharsetFailsWithItsName) {
  try {
    TxtLineReader reader(stdin, "NO-SUCH-CHARSET", "x.txt");
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("x.txt"));
    EXPECT_THAT(e.what(), HasSubstr("NO-SUCH-CHARSET"));
  }
}

class ProcessTxt : public ::testing::Test {
 protected:
  // Writes `bytes` as a .txt input, processes it and returns the output's bytes.
  std::string process(const std::string& bytes) {
    const fs::path in = dir_ / "in.txt";
    write_bytes(in, bytes);
    EXPECT_EQ(filter_.process_txt(in, out_), out_);
    return read_bytes(out_);
  }
  SensitiveWordFilter filter_{nullptr};
  fs::path dir_ = make_temp_dir("txt");
  fs::path out_ = dir_ / "processed_in.txt";
};

TEST_F(ProcessTxt, DecodesEachCharsetIntoUtf8WithoutByteOrderMark) {
  const std::string text = kSimplified + "第二行\n";
  const std::string big5_text = kTraditional + "第二行\n";
  const struct {
    const char* label;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"gb18030 without bom", encode(text, "GB18030"), text},
      {"big5", encode(big5_text, "Big5"), big5_text},
      {"utf-8 with bom", "\xEF\xBB\xBF" + text, text},
      {"utf-8 without bom", text, text},
      {"utf-16 be with bom", encode(text, "UTF-16"), text},
      {"utf-16 le with bom", "\xFF\xFE" + encode(text, "UTF-16LE"), text},
      {"utf-32 le with bom", std::string("\xFF\xFE\x00\x00", 4) + encode(text, "UTF-32LE"), text},
      {"empty", "", ""},
      {"last line without break", "甲\n乙", "甲\n乙"},
  };
  for (const auto& c : cases) EXPECT_EQ(process(c.bytes), c.expected) << c.label;
}

TEST_F(ProcessTxt, WritesEveryLineEndAsThePlatformSeparator) {
  EXPECT_EQ(process("一\r\n二\r三\n四\r\n"), "一\n二\n三\n四\n");
  EXPECT_EQ(process(encode("一\r\n二\r三", "GB18030")), "一\n二\n三");
}

TEST_F(ProcessTxt, UndecodableBytesAfterAUtf8SampleBecomeReplacementCharacters) {
  std::string sample;
  while (sample.size() < kCharsetSampleSize) sample += kSimplified;
  EXPECT_EQ(process(sample + "ok \xFF\xE4\xB8\n"), sample + "ok \xEF\xBF\xBD\xEF\xBF\xBD\n");
}

TEST_F(ProcessTxt, SingleByteGuessDecodesAsThatCharset) {
  EXPECT_EQ(process("caf\xE9 cr\xE8me\n"), "caf\xC3\xA9 cr\xC3\xA8me\n");  // windows-1252
}

TEST_F(ProcessTxt, NonAsciiAfterAnAsciiSampleSurvives) {
  const std::string text = ascii_words(kCharsetSampleSize + 100) + "\n张三\n";
  EXPECT_EQ(process(text), text);
}

// The first sample is all ASCII; the charset is chosen where the other text begins, so the
// Chinese after a long English header is read and masked in its own charset, without a retry.
TEST_F(ProcessTxt, ChineseAfterALongAsciiHeaderIsReadInItsOwnCharset) {
  const std::string ascii = ascii_words(kCharsetSampleSize + 100) + "\n";
  const std::string text = "电话：13912345678\n張三\n";
  const std::string masked = "电话：139******78\n張三\n";
  for (const char* charset : {"GB18030", "Big5", "UTF-8"}) {
    if (std::string_view(charset) == "Big5") {
      EXPECT_EQ(process(ascii + encode("電話：13912345678\n張三\n", charset)),
                ascii + "電話：139******78\n張三\n");
      continue;
    }
    captured_log().lines.clear();
    EXPECT_EQ(process(ascii + encode(text, charset)), ascii + masked) << charset;
    EXPECT_THAT(captured_log().lines, ::testing::Not(::testing::Contains(HasSubstr("WARNING"))))
        << charset;
  }
}

// The same where the Chinese text begins in the last bytes of the first sample: the few bytes
// there (one character, or part of one) are no sample of the charset, so it is chosen where the
// text begins, not read as Latin-1 letters.
TEST_F(ProcessTxt, ChineseBeginningAtTheEndOfTheFirstSampleIsReadInItsOwnCharset) {
  const std::string text = "中文内容：电话13912345678，身份证号11010520050307123X。\n张三\n";
  const std::string masked = "中文内容：电话139******78，身份证号11****************。\n张三\n";
  for (const char* charset : {"GB18030", "UTF-8"}) {
    // `in_sample`: how many bytes of the Chinese text the first sample holds.
    for (const std::size_t in_sample : {2, 3, 4, 6, 8, 20}) {
      for (const std::string& ascii : {ascii_words(kCharsetSampleSize - in_sample - 1) + "\n",
                                       std::string(kCharsetSampleSize - in_sample, 'x')}) {
        EXPECT_EQ(process(ascii + encode(text, charset)), ascii + masked)
            << charset << ", " << in_sample << " bytes in the sample after " << ascii.substr(0, 10);
      }
    }
  }
}

// The text of `bytes` decoded whole in `charset`, undecodable bytes as U+FFFD, as a pass of the
// masking reads it.
std::u32string decoded(const std::string& bytes, const char* charset) {
  return test::u32(encode_from(bytes, charset));
}

// Whether a file that holds undecodable bytes after a clean UTF-8 sample is read again as
// GB18030: only where that reading is the more plausible one. The file's summary has the retry's
// warning, and its counts are those of the pass that wrote the output, never the sum of two.
TEST_F(ProcessTxt, Gb18030RetryOnlyWhereItReadsBetterAndCountsOnlyTheWrittenPass) {
  std::string utf8_lines;
  for (int i = 0; i < 2000; ++i) utf8_lines += "原告张三，电话：13912345678，本院认为。\n";
  // Just over one sample of UTF-8, whole lines.
  const std::string utf8_head = utf8_lines.substr(0, utf8_lines.find('\n', kCharsetSampleSize) + 1);
  std::string gb_lines;
  for (int i = 0; i < 300; ++i) gb_lines += "被告李四，电话：13812345678，住所地不详。\n";
  const std::string gb = encode(gb_lines, "GB18030");
  const std::string warning = "Failed to decode with utf-8, falling back to gb18030";
  const struct {
    const char* label;
    std::string bytes;
    bool retried;
  } cases[] = {
      {"one 0xFF byte near the end", utf8_lines + "\xFF\n" + utf8_lines.substr(0, 200), false},
      {"a byte pair that is also gb18030", utf8_lines + "\xB0\xA1\n", false},
      {"latin-1 names after the sample",
       utf8_lines +
           "Jos\xE9 Mar\xED"
           "a\n" +
           utf8_lines,
       false},
      {"gb18030 text after a utf-8 sample", utf8_head + gb + gb + gb, true},
  };
  for (const auto& c : cases) {
    const fs::path in = dir_ / "in.txt";
    write_bytes(in, c.bytes);
    captured_log().lines.clear();
    FileSummary summary;
    filter_.process_file(in, dir_, &summary);
    const std::u32string text = decoded(c.bytes, c.retried ? "GB18030" : "UTF-8");
    MaskCounts one_pass;
    std::u32string expected;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t lf = text.find(U'\n', start);
      const std::size_t end = lf == std::u32string::npos ? text.size() : lf + 1;
      expected +=
          filter_._replace_text(std::u32string_view(text).substr(start, end - start), &one_pass);
      start = end;
    }
    EXPECT_TRUE(u32(read_bytes(out_)) == expected) << c.label;
    EXPECT_EQ(summary.counts, one_pass) << c.label << ": " << describe_counts(summary.counts)
                                        << " instead of " << describe_counts(one_pass);
    if (c.retried) {
      EXPECT_THAT(summary.warnings, ::testing::Contains(warning)) << c.label;
      EXPECT_THAT(captured_log().lines, ::testing::Contains("WARNING: " + warning)) << c.label;
      EXPECT_THAT(read_bytes(out_), HasSubstr("被告李四，电话：138******78，住所地不详。"))
          << c.label;
    } else {
      EXPECT_THAT(summary.warnings,
                  ElementsAre(HasSubstr("written as the replacement character U+FFFD")))
          << c.label;
      EXPECT_THAT(read_bytes(out_), HasSubstr("原告张三，电话：139******78，本院认为。"))
          << c.label;
      EXPECT_THAT(read_bytes(out_), HasSubstr("\xEF\xBF\xBD")) << c.label;
    }
  }
}

// Bytes that are not text in the file's charset are written as U+FFFD, and the user hears of it:
// what they held was neither read nor masked. A file without any hears nothing.
TEST_F(ProcessTxt, UndecodableBytesAreReportedWithTheFirstLineThatHoldsOne) {
  const std::string utf8_lines = "原告张三，电话：13912345678。\n第二行\n";
  const struct {
    const char* label;
    std::string bytes;
    std::vector<std::string> warnings;
  } cases[] = {
      {"utf-8 without stray bytes", utf8_lines + utf8_lines, {}},
      {"a stray byte in line 3 of utf-8",
       utf8_lines + "Jos\xE9\n" + utf8_lines,
       {"processed_in.txt: bytes that cannot be read as utf-8 were written as the replacement "
        "character U+FFFD, first in line 3"}},
      {"a cut character at the end of utf-8",
       utf8_lines + "\xE4\xB8",
       {"processed_in.txt: bytes that cannot be read as utf-8 were written as the replacement "
        "character U+FFFD, first in line 3"}},
      {"a byte no gb18030 code starts with, in line 2",
       encode("被告李四，电话：13812345678，住所地不详。\n", "GB18030") + "\x80\n" +
           encode("本院认为，被告李四应当承担责任。\n", "GB18030"),
       {"processed_in.txt: bytes that cannot be read as GB18030 were written as the replacement "
        "character U+FFFD, first in line 2"}},
      {"a UTF-16 file cut in its last unit",
       encode("电话：13812345678\n", "UTF-16LE").insert(0, "\xFF\xFE") + "A",
       {"processed_in.txt: bytes that cannot be read as UTF-16LE were written as the replacement "
        "character U+FFFD, first in line 2"}},
  };
  for (const auto& c : cases) {
    const fs::path in = dir_ / "in.txt";
    write_bytes(in, c.bytes);
    FileSummary summary;
    filter_.process_file(in, dir_, &summary);
    EXPECT_EQ(summary.warnings, c.warnings) << c.label;
    EXPECT_THAT(read_bytes(out_), ::testing::Not(HasSubstr("13812345678"))) << c.label;
  }
}

// One Latin-1 byte early in a UTF-8 file costs that byte, not the file.
TEST_F(ProcessTxt, StrayByteInAUtf8FileLeavesTheRestMasked) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "北京市朝阳区人民法院 案号：（2023）京0105民初12345号。\n";
  const std::string masked = process("Jos\xE9\n" + lines);
  EXPECT_EQ(masked, process("Jos\uFFFD\n" + lines));
  EXPECT_THAT(masked, ::testing::Not(HasSubstr("12345号")));
}

// Short files in the charsets of Chinese text are read as Chinese, so the rules see their numbers.
TEST_F(ProcessTxt, ShortLegacyFilesAreMaskedInTheirOwnCharacters) {
  // The line break after the case number stays (as in CaseNumberAtLineEndKeepsTheLineBreak).
  const std::string case_line = "案号：（2023）京0105民初12345号\n";
  const std::string case_masked = "案号：" + std::string(18, '*') + "\n";
  const struct {
    const char* charset;
    std::string text;
    std::string expected;
  } cases[] = {
      {"GBK", case_line, case_masked},
      {"GB18030", "电话：13912345678", "电话：139******78"},
      {"Big5", "電話：13912345678", "電話：139******78"},
      {"HZ", "联系电话：13812345678", "联系电话：138******78"},
      {"UTF-16LE", "联系电话：13812345678", "联系电话：138******78"},
      {"UTF-16BE", case_line, case_masked},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process(encode(c.text, c.charset)), c.expected) << c.charset;
  }
}

TEST_F(ProcessTxt, Utf8CharacterCutBySampleLimitStillReadsAsUtf8) {
  // "中" takes bytes 10239..10241: the sample ends inside it.
  std::string text = ascii_words(kCharsetSampleSize - 2) + "中文\n";
  text += std::string(kSimplified) + "中文 text\n";
  EXPECT_EQ(process(text), text);
  // The same with Chinese text all through, so that the detector has something to weigh.
  std::string chinese;
  while (chinese.size() < kCharsetSampleSize + 300) chinese += kSimplified;
  for (std::size_t extra = 0; extra < 3; ++extra) {
    const std::string shifted = std::string(extra, 'x') + chinese;
    EXPECT_EQ(process(shifted), shifted) << extra;
  }
}

TEST_F(ProcessTxt, WordMapMasksWithinALineButNotAcrossLines) {
  filter_.update_sensitive_words(WordMap{{U"机密项目", U"[已屏蔽]"}});
  EXPECT_EQ(process("甲 机密项目 乙\r\n机密\r\n项目\n"), "甲 [已屏蔽] 乙\n机密\n项目\n");
}

TEST_F(ProcessTxt, CaseNumberAtLineEndKeepsTheLineBreak) {
  EXPECT_EQ(process("案号：（2023）京0105民初12345号\n原告\n"),
            "案号：" + std::string(18, '*') + "\n原告\n");
  EXPECT_EQ(process("案号：（2023）京0105民初12345号\r\n原告\r\n"),
            "案号：" + std::string(18, '*') + "\n原告\n");
  EXPECT_EQ(process("邮箱 zhang.san@\nexample.com\n"), "邮箱 zhang.san@\nexample.com\n");
}

TEST_F(ProcessTxt, OutputReplacesAnOlderFileWhole) {
  write_bytes(out_, std::string(1000, 'x'));
  EXPECT_EQ(process("短\n"), "短\n");
}

// A file that cannot be read fails once, with a message naming it: the caller reports it, and
// the charset choice does not log the same failure before.
TEST_F(ProcessTxt, MissingInputFailsOnceWithoutOutput) {
  captured_log().lines.clear();
  const fs::path missing = dir_ / "missing.txt";
  try {
    filter_.process_txt(missing, out_);
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr(missing.string()));
    EXPECT_THAT(e.what(), HasSubstr("does not exist"));
  }
  EXPECT_THAT(captured_log().lines, ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(ProcessTxt, UnusableInputsFailWithAMessageNamingTheFile) {
  const fs::path folder = dir_ / "folder.txt";
  fs::create_directories(folder);
  const struct {
    fs::path input;
    const char* problem;
  } cases[] = {
      {folder, "is a directory"},
      {"/dev/null", "not a regular file"},
      // Opens, but every read fails (offset 0 of the process's memory is never mapped).
      {"/proc/self/mem", "cannot read"},
  };
  for (const auto& c : cases) {
    try {
      filter_.process_txt(c.input, out_);
      ADD_FAILURE() << c.input << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.input.string()));
      EXPECT_THAT(e.what(), HasSubstr(c.problem));
    }
    EXPECT_FALSE(fs::exists(out_)) << c.input;
  }
}

TEST_F(ProcessTxt, UnreadableInputFailsWithPermissionDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path in = dir_ / "locked.txt";
  write_bytes(in, "x\n");
  fs::permissions(in, fs::perms::none);
  EXPECT_THROW(
      {
        try {
          filter_.process_txt(in, out_);
        } catch (const std::runtime_error& e) {
          EXPECT_THAT(e.what(), HasSubstr("locked.txt"));
          EXPECT_THAT(e.what(), HasSubstr("Permission denied"));
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(ProcessTxt, OutputThatCannotBeWrittenFailsWithTheReason) {
  const fs::path in = dir_ / "in.txt";
  write_bytes(in, std::string(4096, 'x') + "\n");
  write_bytes(out_, "earlier output\n");
  // A file size limit makes the write fail as a full disk would (root ignores permissions);
  // SIGXFSZ ignored turns the signal into the write's error.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message = "no failure";
  try {
    filter_.process_txt(in, out_);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_THAT(message, HasSubstr("cannot write '" + out_.string() + "'"));
  EXPECT_THAT(message, HasSubstr("File too large"));
  // The output written in place of the old one never took its place.
  EXPECT_EQ(read_bytes(out_), "earlier output\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// A file renamed .txt that is another kind of file, or holds NUL bytes outside UTF-16 or UTF-32
// text, fails as not a text file: its bytes are never re-encoded into an output, and an older
// output stays as it was.
TEST_F(ProcessTxt, FilesThatAreNotTextFailWithoutOutput) {
  using namespace std::string_literals;
  const std::string binary_tail = "\x01\x02\x03\xFF\xFE\x80\x00\x10"s + "张三 13912345678\n";
  const struct {
    const char* label;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"zip (.docx)", "PK\x03\x04\x14\x00\x06\x00"s + binary_tail, "zip archive"},
      {"old office", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s + binary_tail, "Office document"},
      {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n(张三) Tj\n"s, "PDF document"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s + binary_tail, "PNG image"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s + binary_tail, "JPEG image"},
      {"gif", "GIF89a\x01\x00\x01\x00"s + binary_tail, "GIF image"},
      {"gzip", "\x1F\x8B\x08\x00"s + binary_tail, "gzip archive"},
      {"7z", "7z\xBC\xAF\x27\x1C\x00\x04"s + binary_tail, "7-Zip archive"},
      {"elf",
       "\x7F"
       "ELF\x02\x01\x01"s +
           binary_tail,
       "program"},
      {"windows program", "MZ\x90\x00\x03\x00\x00\x00"s + binary_tail, "Windows program"},
      {"nul in ascii text", "name: zhang\x00san\n"s, "NUL bytes"},
      {"nul after the sample", ascii_words(kCharsetSampleSize + 5000) + "\n\x00\x00\n"s,
       "NUL bytes"},
      {"nul in gb18030 text", encode("张三，电话：13912345678\n", "GB18030") + "\x00\x00\xFF"s,
       "NUL bytes"},
  };
  for (const auto& c : cases) {
    const fs::path in = dir_ / "in.txt";
    write_bytes(in, c.bytes);
    write_bytes(out_, "earlier output\n");
    try {
      filter_.process_file(in, dir_);
      ADD_FAILURE() << c.label << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("not a text file")) << c.label;
      EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.label;
      EXPECT_THAT(e.what(), HasSubstr(in.string())) << c.label;
    }
    EXPECT_EQ(read_bytes(out_), "earlier output\n") << c.label;
  }
}

// Text that merely begins like a signature is text.
TEST_F(ProcessTxt, TextThatBeginsLikeASignatureIsText) {
  const std::string cases[] = {
      "MZ-3 型号说明\n",
      "PKU 北京大学\n",
      "GIF 动图\n",
      "%PDF 不是开头\n" + std::string(5, ' '),
  };
  for (const std::string& text : cases) EXPECT_EQ(process(text), text);
}

// Every .txt file logs the charset it is read in and the detector's confidence.
TEST_F(ProcessTxt, LogsTheChosenCharsetAndItsConfidence) {
  const struct {
    std::string bytes;
    const char* line;
  } cases[] = {
      {kSimplified, "INFO: Reading in.txt as utf-8 (detected: UTF-8, confidence 1.00)"},
      {encode(kSimplified, "GB18030"),
       "INFO: Reading in.txt as GB18030 (detected: GB18030, confidence 1.00)"},
      {"\xFE\xFF" + encode(kSimplified, "UTF-16BE"),
       "INFO: Reading in.txt as UTF-16BE (detected: UTF-16BE, confidence 1.00)"},
      {"", "INFO: Reading in.txt as utf-8 (detected: nothing, confidence 0.00)"},
  };
  for (const auto& c : cases) {
    captured_log().lines.clear();
    process(c.bytes);
    EXPECT_THAT(captured_log().lines, ::testing::Contains(c.line));
  }
}

// A line break in a file name reaches the log escaped: it cannot end the record and forge one.
TEST_F(ProcessTxt, ControlCharactersOfAFileNameAreEscapedInTheLog) {
  const fs::path in = dir_ / "a\n2026-01-01 00:00:00 - INFO - forged\r.txt";
  write_bytes(in, "无\n");
  setup_logger();
  memory_handler().clear();
  filter_.process_file(in, dir_ / "out");
  const auto records = memory_handler().log_records();
  ASSERT_FALSE(records.empty());
  for (const std::string& record : records) {
    EXPECT_EQ(record.find_first_of("\r\n"), std::string::npos) << record;
  }
  EXPECT_THAT(records[0], HasSubstr("Reading a\\n2026-01-01 00:00:00 - INFO - forged\\r.txt"));
}

}  // namespace
}  // namespace velmora
