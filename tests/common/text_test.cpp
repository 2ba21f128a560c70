// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmora {
namespace {

TEST(Text, WhitespaceSetHasExactlyTheTwentyNineCharacters) {
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += is_whitespace(c);
  EXPECT_EQ(count, 29);
  EXPECT_TRUE(is_whitespace(U'\u3000'));
  EXPECT_TRUE(is_whitespace(U'\u0085'));
  EXPECT_FALSE(is_whitespace(U'\u180E'));
  EXPECT_FALSE(is_whitespace(U'\u200B'));
  EXPECT_FALSE(is_whitespace(U'\uFEFF'));
}

TEST(Text, TrimRemovesOnlyOuterWhitespace) {
  EXPECT_EQ(trim(U"\u3000 a b\n\u2029"), U"a b");
  EXPECT_EQ(trim(U"\u200Bx\u200B"), U"\u200Bx\u200B");
  EXPECT_TRUE(is_blank(U" \u3000\t"));
  EXPECT_TRUE(is_blank(U""));
  EXPECT_FALSE(is_blank(U"\u180E"));
}

TEST(Text, Utf8RoundTripsEveryPlane) {
  const std::u32string text = U"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(utf8_to_u32(u32_to_utf8(text)), text);
  EXPECT_EQ(utf8_to_u32_strict(u32_to_utf8(text)), text);
}

TEST(Text, InvalidUtf8BecomesReplacementOrFailsStrictly) {
  struct Case {
    std::string bytes;
    std::u32string replaced;
  };
  const Case cases[] = {
      {"a\xff"
       "b",
       U"a\uFFFDb"},
      {"\xe4\xb8", U"\uFFFD"},                  // a cut three-byte sequence is one bad subpart
      {"\xc0\xaf", U"\uFFFD\uFFFD"},            // overlong form
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_u32(c.bytes), c.replaced) << test::u8(c.replaced);
    EXPECT_FALSE(utf8_to_u32_strict(c.bytes).has_value());
    EXPECT_FALSE(is_valid_utf8(c.bytes));
  }
}

// The decoder takes ASCII eight bytes at a time and three-byte sequences one word of four bytes at
// a time; flaws right at the edges of those runs must still give one U+FFFD per bad subpart.
TEST(Text, FastPathEdgesDecodeLikeSingleSequences) {
  struct Case {
    std::string bytes;
    std::u32string decoded;
    bool valid;
  };
  const Case cases[] = {
      {"\xE4\xB8\xAD\xE6\x96\x87", U"中文", true},
      {"\xE4\xB8\xAD"
       "a",
       U"中a", true},
      {"\xE4\xB8\xAD\x80", U"中\uFFFD", false},      // stray continuation
      {"\xE4\xB8\xAD\xE4\xB8", U"中\uFFFD", false},  // cut at the end
      {"\xE4\xB8\xAD\xE4", U"中\uFFFD", false},      // lead byte last
      {"\xE4\xB8\xAD\xE0\x9F\xBF\xE4\xB8\xAD", U"中\uFFFD\uFFFD\uFFFD中", false},  // overlong
      {"\xE4\xB8\xAD\xED\xA0\x80\xE4\xB8\xAD", U"中\uFFFD\uFFFD\uFFFD中", false},  // surrogate
      {"\xE4\xB8\xAD\xE4\x41\xAD", U"中\uFFFDA\uFFFD", false},                     // ASCII inside
      {"\xE4\xB8\xAD\xE4\xB8\xC3\xA9", U"中\uFFFDé", false},
      {"\xED\xA0\x80\xE4\xB8\xAD\xE4\xB8\xAD", U"\uFFFD\uFFFD\uFFFD中中", false},
      {"\xE4\xB8\xAD\xE4\xB8\x41xy", U"中\uFFFDAxy", false},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", U"\u0800\uD7FF\uE000\uFFFF", true},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80\xE4\xB8\xAD", U"中\U0001F600中", true},
      {"\xE4\xB8\xAD\xF0\x9F\x98", U"中\uFFFD", false},
      {"\xE4\xB8\xAD\xC3\xA9\xE4\xB8\xAD", U"中é中", true},
      {"abcdefgh\xFFijklmnop", U"abcdefgh\uFFFDijklmnop", false},
      {"abcdefg\xE4\xB8\xAD", U"abcdefg中", true},
      {"abcdefghijklmno\x80", U"abcdefghijklmno\uFFFD", false},
      {"abcdefghijklmnop", U"abcdefghijklmnop", true},
      {"\xEF\xBB\xBF", U"\uFEFF", true},
      {"", U"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_u32(c.bytes), c.decoded) << test::u8(c.decoded);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << test::u8(c.decoded);
    EXPECT_EQ(utf8_to_u32_strict(c.bytes).has_value(), c.valid) << test::u8(c.decoded);
    if (c.valid) {
      EXPECT_EQ(u32_to_utf8(c.decoded), c.bytes);
    }
  }
}

// Every code point at a boundary of the encoder's cases, and the values it must replace.
TEST(Text, EncodesBoundariesAndReplacesWhatIsNoCharacter) {
  struct Case {
    char32_t c;
    std::string bytes;
  };
  const Case cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u32_to_utf8(std::u32string(1, c.c)), c.bytes)
        << std::hex << static_cast<std::uint32_t>(c.c);
    std::string appended = "x";
    append_utf8(appended, c.c);
    EXPECT_EQ(appended, "x" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(u32_to_utf8(std::u32string{U'中', c.c, U'中'}), "中" + c.bytes + "中");
    EXPECT_EQ(utf8_size(c.c), c.bytes.size()) << std::hex << static_cast<std::uint32_t>(c.c);
    // Into a buffer of just the bytes it takes, the last character three bytes long or not.
    for (const std::u32string& text : {std::u32string{c.c}, std::u32string{c.c, U'中'}}) {
      std::vector<char> buffer(utf8_size(text[0]) + (text.size() > 1 ? 3 : 0));  // for ASan
      EXPECT_EQ(encode_utf8_exact(text, buffer.data()), buffer.data() + buffer.size());
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), u32_to_utf8(text));
    }
  }
}

// Long texts are converted a slice at a time or sized exactly first: the result is the same as
// for the whole at once, whatever lies at the cuts (sequences across them, damaged bytes).
TEST(Text, LongTextsConvertAsShortOnesDo) {
  std::string bytes;
  for (int i = 0; bytes.size() < 200 * 1024; ++i) {
    const char* pieces[] = {"中", "a", "\xF0\x9F\x98\x80", "\xC3\xA9", "\xE4\xB8", "\x80", "\xFF"};
    bytes += pieces[i % 7 == 6 ? (i / 7) % 7 : i % 4];
  }
  // What decoding the whole at once gives.
  std::u32string expected(bytes.size(), U'\0');
  expected.resize(
      static_cast<std::size_t>(decode_utf8_to(bytes, expected.data()) - expected.data()));
  EXPECT_EQ(utf8_to_u32(bytes), expected);
  std::u32string appended = U"x";
  append_utf8_decoded(appended, bytes);
  EXPECT_EQ(appended, U"x" + expected);
  std::string encoded;
  for (const char32_t c : expected) append_utf8(encoded, c);
  EXPECT_EQ(u32_to_utf8(expected), encoded);
}

TEST(Text, BlankUtf8IsReadOnlyAsFarAsItsFirstCharacter) {
  const struct {
    std::string text;
    bool blank;
  } cases[] = {
      {"", true},
      {" \t\r\n", true},
      {"\xE3\x80\x80\xC2\xA0", true},  // ideographic and no-break spaces
      {" x ", false},
      {std::string(100000, ' ') + "\xE4\xB8\xAD", false},
      {std::string(100000, ' ') + "\xE3\x80\x80", true},
      {"\xFF", false},  // damaged: U+FFFD is no blank
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_blank_utf8(c.text), c.blank) << c.text.size();
    EXPECT_EQ(is_blank_utf8(c.text), is_blank(utf8_to_u32(c.text))) << c.text.size();
  }
}

}  // namespace
}  // namespace velmora
