// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>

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
  }
}

}  // namespace
}  // namespace velmora
