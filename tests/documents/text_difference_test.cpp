// Spans found by comparing a text with its masked form, for maskings that give only their text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/pdf/text_difference.h"
#include "support/test_support.h"

namespace velmora {
namespace {

struct Case {
  const char* name;
  std::u32string original;
  std::u32string masked;
  std::vector<MaskSpan> spans;
};

TEST(DifferenceSpans, EachChangedStretchBecomesOneSpanAndTheKeptCharactersStayOut) {
  const Case cases[] = {
      {"unchanged", U"原告：李四", U"原告：李四", {}},
      {"middle of a number",
       U"电话13812345678。",
       U"电话138******78。",
       {{5, 11, U"******", "masked"}}},
      {"two numbers apart",
       U"13812345678 与 13987654321",
       U"138******78 与 139******21",
       {{3, 9, U"******", "masked"}, {17, 23, U"******", "masked"}}},
      {"a short stretch between two changes",
       U"电话13812345678，秘密词在此",
       U"电话138******78，***在此",
       {{5, 11, U"******", "masked"}, {14, 17, U"***", "masked"}}},
      {"a word to a shorter replacement", U"见秘密词。", U"见***。", {{1, 4, U"***", "masked"}}},
      {"line feeds swallowed",
       U"案号\n（2023）\n原告",
       U"案号**********原告",
       {{2, 10, U"**********", "masked"}}},
      {"everything", U"张三", U"**", {{0, 2, U"**", "masked"}}},
      {"a longer replacement", U"A李四B", U"A[姓名]B", {{1, 3, U"[姓名]", "masked"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(difference_spans(c.original, c.masked), c.spans) << c.name;
    EXPECT_EQ(apply_spans(c.original, difference_spans(c.original, c.masked)), c.masked) << c.name;
  }
}

// Beyond the edit bound the comparison gives up on detail, never on coverage: one span from the
// first change to the last.
TEST(DifferenceSpans, TooManyChangesGiveOneSpanOverAllOfThem) {
  const std::u32string original = U"a1b2c3d";
  const std::u32string masked = U"a*b*c*d";
  const std::vector<MaskSpan> spans = difference_spans(original, masked, 2);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].start, 1u);
  EXPECT_EQ(spans[0].end, 6u);
  EXPECT_EQ(apply_spans(original, spans), masked);
}

}  // namespace
}  // namespace velmora
