// SPDX-License-Identifier: AGPL-3.0-or-later
// The charset of .txt inputs as users meet them: short Chinese lines in the legacy charsets, their
// Japanese and Korean neighbours, 7-bit escape encodings, UTF-16 without a byte-order mark, and
// the Latin, Cyrillic and Unicode files that must keep reading as they did.
#include <unicode/ucnv.h>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/txt/txt_charset.h"
#include "documents/txt/txt_masking.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::read_bytes;
using test::u32;
using test::write_bytes;

std::string convert(std::string_view bytes, const char* to, const char* from) {
  UErrorCode err = U_ZERO_ERROR;
  std::string out(bytes.size() * 4 + 16, '\0');
  const int32_t size = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  if (U_FAILURE(err)) return "";
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// `utf8` encoded in `charset` by ICU; a character without a form there is an error of the table.
std::string encode(std::string_view utf8, const char* charset) {
  const std::string bytes = convert(utf8, charset, "UTF-8");
  if (convert(bytes, "UTF-8", charset) != utf8) {
    ADD_FAILURE() << "cannot encode '" << utf8 << "' in " << charset;
  }
  return bytes;
}

// The text that .txt masking reads from `bytes`, with a mask that changes nothing.
std::string read_back(const std::string& bytes) {
  static const fs::path dir = make_temp_dir("charset");
  const fs::path in = dir / "in.txt";
  const fs::path out = dir / "processed_in.txt";
  write_bytes(in, bytes);
  mask_txt_file(in, out, [](std::u32string_view text) { return std::u32string(text); });
  return read_bytes(out);
}

// One-line texts of 2 to 60 characters of the kinds a case file holds.
const char* const kSimplifiedTexts[] = {
    "张三",
    "李四",
    "王小明",
    "郑十",
    "签名",
    "原告：赵六",
    "审判长 周八",
    "书记员 吴九",
    "被告人刘某某",
    "本案现已审理终结。",
    "电话：13912345678",
    "北京市朝阳区人民法院",
    "联系电话：13812345678",
    "委托诉讼代理人：陈律师",
    "法定代表人：孙七，该公司总经理。",
    "身份证号码：110105199003071234",
    "案号：（2023）京0105民初12345号",
    "本院认为，被告应当承担赔偿责任。",
    "判决如下：驳回原告的诉讼请求。",
    "原告张三与被告李四民间借贷纠纷一案",
    "住所地：上海市浦东新区世纪大道100号",
    "申请人：王五，男，汉族，住北京市海淀区。",
    "如不服本判决，可在判决书送达之日起十五日内向本院递交上诉状。",
    "被告于2023年5月10日向原告借款人民币五万元，约定月利率百分之一。",
    ("当事人对自己提出的诉讼请求所依据的事实，应当提供证据加以证明。"
     "没有证据或者证据不足以证明当事人的事实主张的，由负有举证责任的当事人承担不利后果。"),
};

const char* const kTraditionalTexts[] = {
    "張三",
    "李四",
    "簽名",
    "陳小明",
    "原告：趙六",
    "法官 黃大偉",
    "書記官 吳美玲",
    "被告人劉某某",
    "本件經審理終結。",
    "主文：原告之訴駁回。",
    "臺灣臺北地方法院",
    "電話：0912345678",
    "聯絡電話：0223456789",
    "委任律師：林志明律師",
    "本院認為，被告應負損害賠償責任。",
    "原告張三與被告李四間請求給付借款事件",
    "住所：臺北市中正區重慶南路一段122號",
    "如不服本判決，應於判決送達後二十日內向本院提出上訴狀。",
    "當事人對自己提出的訴訟請求所依據的事實，應當提供證據加以證明。",
};

const char* const kJapaneseTexts[] = {
    "田中",
    "山田太郎",
    "こんにちは",
    "東京地方裁判所",
    "株式会社サンプル",
    "電話：03-1234-5678",
    "被告の請求を棄却する。",
    "本件訴訟費用は被告の負担とする。",
    "当事者の主張に基づいて判断する。",
    "原告は被告に対し金百万円を支払え。",
    "住所：東京都千代田区霞が関一丁目一番一号",
};

const char* const kKoreanTexts[] = {
    "김철수",
    "이영희",
    "안녕하세요",
    "판사 박민수",
    "서울중앙지방법원",
    "전화: 010-1234-5678",
    "원고의 청구를 기각한다.",
    "소송비용은 피고가 부담한다.",
    "주소: 서울특별시 강남구 테헤란로 123",
    "피고는 원고에게 금 1,000,000원을 지급하라.",
};

struct Encoding {
  const char* charset;
  const std::vector<const char*> texts;
};

const Encoding kEncodings[] = {
    {"GB18030", {std::begin(kSimplifiedTexts), std::end(kSimplifiedTexts)}},
    {"GBK", {std::begin(kSimplifiedTexts), std::end(kSimplifiedTexts)}},
    {"Big5", {std::begin(kTraditionalTexts), std::end(kTraditionalTexts)}},
    {"Shift_JIS", {std::begin(kJapaneseTexts), std::end(kJapaneseTexts)}},
    {"EUC-KR", {std::begin(kKoreanTexts), std::end(kKoreanTexts)}},
    {"HZ", {std::begin(kSimplifiedTexts), std::end(kSimplifiedTexts)}},
    {"ISO-2022-JP", {std::begin(kJapaneseTexts), std::end(kJapaneseTexts)}},
    {"UTF-16LE", {std::begin(kSimplifiedTexts), std::end(kSimplifiedTexts)}},
    {"UTF-16BE", {std::begin(kSimplifiedTexts), std::end(kSimplifiedTexts)}},
};

// From ten Chinese, Japanese or Korean characters up a line carries enough of its language to be
// read right every time; below, a few characters can be equally good text in two charsets, and
// the counts are reported. Digits, Latin letters and ASCII punctuation are the same bytes in every
// one of these charsets but UTF-16, so they are not counted.
constexpr std::size_t kAlwaysRightFrom = 10;

std::size_t telling_characters(std::string_view utf8) {
  const std::u32string text = u32(utf8);
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char32_t c) { return c >= 0x80; }));
}

TEST(TxtCharset, ShortTextsReadRightInEachCharsetFromTenCharactersUp) {
  struct Tally {
    int right = 0;
    int total = 0;
  };
  std::map<std::string, std::pair<Tally, Tally>> tallies;  // charset: (short, long)
  for (const Encoding& encoding : kEncodings) {
    for (const char* text : encoding.texts) {
      const std::string bytes = encode(text, encoding.charset);
      const bool right = read_back(bytes) == text;
      const bool long_enough = telling_characters(text) >= kAlwaysRightFrom;
      Tally& tally =
          long_enough ? tallies[encoding.charset].second : tallies[encoding.charset].first;
      ++tally.total;
      tally.right += right;
      if (long_enough) {
        EXPECT_TRUE(right) << encoding.charset << ": " << text << " reads as " << read_back(bytes);
      }
    }
  }
  std::cout << "charset        under " << kAlwaysRightFrom << " characters   " << kAlwaysRightFrom
            << " and more\n";
  for (const Encoding& encoding : kEncodings) {
    const auto& [short_ones, long_ones] = tallies[encoding.charset];
    std::cout << std::left << std::setw(15) << encoding.charset << std::setw(2) << short_ones.right
              << " of " << std::setw(13) << short_ones.total << long_ones.right << " of "
              << long_ones.total << "\n";
    RecordProperty(std::string(encoding.charset) + "_short",
                   std::to_string(short_ones.right) + "/" + std::to_string(short_ones.total));
  }
}

std::string repeated(std::string_view line, std::size_t size) {
  std::string text;
  while (text.size() < size) text += line;
  return text;
}

// Files that read right before the confidence was weighed must still read right.
TEST(TxtCharset, OtherFilesKeepReadingInTheirCharset) {
  const std::string chinese =
      repeated("本院认为，原告张三的诉讼请求于法有据。住北京市海淀区。\n", 12000);
  const std::string traditional =
      repeated("本院認為，原告張三的訴訟請求於法有據。住臺北市中正區。\n", 12000);
  const std::string english = repeated("The parties agree to these terms and conditions.\n", 3000);
  const struct {
    const char* label;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"ascii", "Case 12/2023: hearing on Monday.\n", "Case 12/2023: hearing on Monday.\n"},
      {"ascii with tilde braces", "Use ~{ and ~} to group in TeX.\n",
       "Use ~{ and ~} to group in TeX.\n"},
      {"ascii with terminal escapes", "\x1B[1mbold\x1B[0m\n", "\x1B[1mbold\x1B[0m\n"},
      {"utf-8 chinese", chinese, chinese},
      {"utf-8 short chinese", "张三", "张三"},
      {"windows-1252 quotes", encode("I don’t know, it’s John’s car.", "windows-1252"),
       "I don’t know, it’s John’s car."},
      {"windows-1252 curly quotes", encode("He said “hello” and left.", "windows-1252"),
       "He said “hello” and left."},
      {"latin-1 name", encode("Herr Müller", "ISO-8859-1"), "Herr Müller"},
      {"latin-1 accents", encode("café crème", "ISO-8859-1"), "café crème"},
      {"latin-1 that no ICU recognizer matches", encode("Ærø", "ISO-8859-1"), "Ærø"},
      {"latin-1 word that is also two gb18030 characters", encode("Zürich", "ISO-8859-1"),
       "Zürich"},
      {"latin-1 word that is also two utf-16 characters", encode("café", "ISO-8859-1"), "café"},
      {"latin-1 german", encode("Die Größe der Straße ist schön, über alles.", "ISO-8859-1"),
       "Die Größe der Straße ist schön, über alles."},
      {"latin-1 spanish", encode("El niño comió mañana en la señora.", "ISO-8859-1"),
       "El niño comió mañana en la señora."},
      {"koi8-r", encode("Привет мир, это тестовый текст для проверки.", "KOI8-R"),
       "Привет мир, это тестовый текст для проверки."},
      {"windows-1251", encode("Привет мир, это тестовый текст для проверки.", "windows-1251"),
       "Привет мир, это тестовый текст для проверки."},
      {"iso-8859-7", encode("Καλημέρα κόσμε, αυτό είναι ένα κείμενο.", "ISO-8859-7"),
       "Καλημέρα κόσμε, αυτό είναι ένα κείμενο."},
      {"long gb18030", encode(chinese, "GB18030"), chinese},
      {"long big5", encode(traditional, "Big5"), traditional},
      {"long utf-16le chinese", encode(chinese, "UTF-16LE"), chinese},
      {"utf-16le english", encode(english, "UTF-16LE"), english},
      {"utf-16be english", encode(english, "UTF-16BE"), english},
      {"utf-32le chinese", encode("本院认为，当事人对自己提出的诉讼请求。", "UTF-32LE"),
       "本院认为，当事人对自己提出的诉讼请求。"},
      {"euc-jp", encode("当事者の主張に基づいて判断する。", "EUC-JP"),
       "当事者の主張に基づいて判断する。"},
      {"iso-2022-kr", encode("원고의 청구를 기각한다.", "ISO-2022-KR"), "원고의 청구를 기각한다."},
      {"iso-2022-cn", encode("本院认为，被告应当承担赔偿责任。", "ISO-2022-CN"),
       "本院认为，被告应当承担赔偿责任。"},
      {"gb18030 with latin words",
       encode("请使用Word文档或PDF文件提交材料，联系QQ号12345。", "GB18030"),
       "请使用Word文档或PDF文件提交材料，联系QQ号12345。"},
      {"big5 with latin words", encode("請使用Word文件提交，聯絡Email地址。", "Big5"),
       "請使用Word文件提交，聯絡Email地址。"},
  };
  for (const auto& c : cases) EXPECT_TRUE(read_back(c.bytes) == c.expected) << c.label;
}

// A stray byte or a character cut at the end of a long GB18030 or Big5 file costs that byte only.
// (Code page 950, ICU's Big5, gives every single byte a character, so a Big5 file has no stray
// bytes, only cut characters.)
TEST(TxtCharset, StrayBytesInLegacyChineseFilesCostOnlyThemselves) {
  const std::string chinese =
      repeated("本院认为，原告张三的诉讼请求于法有据。住北京市海淀区。\n", 6000);
  const std::string traditional =
      repeated("本院認為，原告張三的訴訟請求於法有據。住臺北市中正區。\n", 6000);
  const std::string gb = encode(chinese, "GB18030");
  const std::string big5 = encode(traditional, "Big5");
  const struct {
    const char* label;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"gb18030 with a stray byte", gb + "\xFF" + gb, chinese + "\uFFFD" + chinese},
      {"gb18030 cut in its last character", gb + "\xD5", chinese + "\uFFFD"},
      {"big5 cut in its last character", big5 + "\xA4", traditional + "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_TRUE(read_back(c.bytes) == c.expected) << c.label;
}

// A few stray bytes (a name typed in another charset) in UTF-8 text: the text stays UTF-8 and only
// those bytes are lost.
TEST(TxtCharset, StrayBytesInUtf8TextBecomeReplacementCharacters) {
  const std::string chinese = repeated("原告张三，住北京市海淀区。\n", 8000);
  EXPECT_EQ(read_back("Jos\xE9\n" + chinese), "Jos\xEF\xBF\xBD\n" + chinese);
  EXPECT_EQ(read_back(chinese + "\xFF" + chinese), chinese + "\xEF\xBF\xBD" + chinese);
  const CharsetGuess guess = detect_charset("Jos\xE9\n" + chinese, false);
  EXPECT_EQ(guess.name, "UTF-8");
  EXPECT_GE(guess.confidence, 0.7);
}

TEST(TxtCharset, ByteOrderMarksAndEscapesAreNamedSurely) {
  const struct {
    std::string sample;
    std::string name;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "abc",
       "UTF-8"},
      {"\xFF\xFE" + encode("中", "UTF-16LE"), "UTF-16LE"},
      {"\xFE\xFF" + encode("中", "UTF-16BE"), "UTF-16BE"},
      {std::string("\xFF\xFE\0\0", 4) + encode("中", "UTF-32LE"), "UTF-32LE"},
      {std::string("\0\0\xFE\xFF", 4) + encode("中", "UTF-32BE"), "UTF-32BE"},
      {encode("张三", "HZ"), "HZ-GB-2312"},
      {encode("田中", "ISO-2022-JP"), "ISO-2022-JP"},
      {"plain text", "ASCII"},
  };
  for (const auto& c : cases) {
    const CharsetGuess guess = detect_charset(c.sample, false);
    EXPECT_EQ(guess.name, c.name) << c.sample;
    EXPECT_GE(guess.confidence, 0.7) << c.sample;
  }
}

// A long English header or log before the text: the first sample is all ASCII, and the charset is
// chosen on the sample where the other text begins.
TEST(TxtCharset, TextAfterAnAsciiHeaderLongerThanTheSampleReadsInItsCharset) {
  const std::string header =
      repeated("Case file exported on 2023-05-10 by the court registry, page 1 of 12.\n", 12000);
  const struct {
    const char* charset;
    const char* text;
  } cases[] = {
      {"Big5", "臺灣臺北地方法院民事判決，原告張三，住臺北市中正區重慶南路一段122號。"},
      {"Shift_JIS", "原告は被告に対し金百万円を支払え。住所：東京都千代田区霞が関一丁目。"},
      {"EUC-KR", "피고는 원고에게 금 1,000,000원을 지급하라. 주소: 서울특별시 강남구."},
      {"EUC-JP", "当事者の主張に基づいて判断する。本件訴訟費用は被告の負担とする。"},
      {"windows-1252", "Herr Müller’s “Vertrag” – 5 € – gilt für 2023."},
      {"KOI8-R", "Истец Иванов Иван Иванович, проживающий в городе Москве."},
      {"GB18030", "本院认为，原告张三的诉讼请求于法有据，住北京市海淀区中关村大街1号。"},
      {"UTF-8", "本院认为，原告张三的诉讼请求于法有据。"},
      {"HZ", "本院认为，原告张三的诉讼请求于法有据。"},
      {"ISO-2022-JP", "原告は被告に対し金百万円を支払え。"},
  };
  // A terminal log's colour escapes are ASCII too (an ISO-2022 decoder takes every escape for
  // its own, so those charsets do not follow one).
  const std::string log = repeated("\x1B[32mINFO\x1B[0m job 42 finished\n", 12000);
  for (const auto& c : cases) {
    const std::string text = std::string(c.text) + "\n" + c.text + "\n";
    const bool escapes = std::string_view(c.charset).starts_with("ISO-2022");
    for (const std::string& before : {header, escapes ? header : log}) {
      EXPECT_TRUE(read_back(before + encode(text, c.charset)) == before + text)
          << c.charset << (before == log ? " after a log" : "");
    }
  }
}

// UTF-16 and UTF-32 without a byte-order mark: NUL bytes in a regular place of the code unit name
// them, also where the text is ASCII or box drawing, which reads alike in every language.
TEST(TxtCharset, WideTextWithoutAByteOrderMarkReadsByItsNulPattern) {
  const std::string table = repeated(
      "┌──────┬──────┐\n│ 姓名 │ 电话 │\n├──────┼──────┤\n│ name │ 12   │\n"
      "└──────┴──────┘\n",
      2000);
  const std::string ascii = repeated("Meeting notes, 10 May: the parties agreed.\n", 3000);
  const std::string chinese = "一审判决一律维持，一、驳回上诉。";
  const char* texts[] = {table.c_str(), ascii.c_str(), "Hi\n", chinese.c_str()};
  for (const char* charset : {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"}) {
    for (const char* text : texts) {
      EXPECT_TRUE(read_back(encode(text, charset)) == text)
          << charset << ": " << std::string(text).substr(0, 40);
    }
  }
}

// HZ and ISO-2022 text that decodes strictly is read, also where Latin words leave fewer of its
// characters telling (the detector's score for the text alone stays below 0.7).
TEST(TxtCharset, EscapeEncodedTextThatDecodesStrictlyIsRead) {
  const struct {
    const char* charset;
    const char* text;
  } cases[] = {
      {"HZ", "Word文档和PDF文件"},
      {"HZ", "ID号码 Email地址 QQ群号"},
      {"ISO-2022-CN", "Word文档和PDF文件"},
      {"ISO-2022-KR", "Word문서와PDF파일"},
      {"ISO-2022-JP", "Word文書とPDFファイル"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(read_back(encode(c.text, c.charset)) == c.text) << c.charset << ": " << c.text;
  }
}

// Short Big5 (code page 950) texts: names with the seven hanzi that code page 950 adds, and Hong
// Kong characters, which code page 950 reads as private-use code points and HKSCS as themselves.
TEST(TxtCharset, ShortBig5NamesAndHongKongCharactersRead) {
  const struct {
    const char* charset;
    const char* text;
  } cases[] = {
      {"windows-950", "陳恒"},
      {"windows-950", "陳恒先生"},
      {"windows-950", "裏長 林墻"},
      {"windows-950", "碁盤"},
      {"big5hk", "佢哋喺度食咗飯，唔該晒。"},
      {"big5hk", "深水埗區 陳大文"},
      {"big5hk", "原告陳大文，住九龍深水埗，佢話冇收到錢。"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(read_back(encode(c.text, c.charset)) == c.text) << c.charset << ": " << c.text;
  }
}

// Text that the detectors name ISO-8859-1 is read as windows-1252: the euro sign, dashes and
// curly quotes on bytes 0x80 to 0x9F are text, never C1 controls.
TEST(TxtCharset, Latin1IsReadAsWindows1252) {
  const char* texts[] = {
      "Señor Núñez – año 2023, “bien”.",
      "Herr Müller aus Köln zahlt 5 € für die Straße.",
      "Ça coûte 5 € – «très» cher, n’est-ce pas ?",
  };
  for (const char* text : texts) {
    EXPECT_TRUE(read_back(encode(text, "windows-1252")) == text) << text;
  }
  EXPECT_EQ(choose_charset("Se\xF1or \x96 \x80", false, {"ISO-8859-1", 0.9}), "WINDOWS-1252");
}

}  // namespace
}  // namespace velmora
