#include "common/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velmora
