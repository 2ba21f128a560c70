#include "documents/docx/docx_offset_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

struct Case {
  const char* name;
  std::u32string before;
  std::u32string after;
  std::vector<std::size_t> positions;  // for every gap 0..before.size()
};

TEST(DocxOffsetMap, PutsGapsBetweenTheSameSurvivingCharacters) {
  const std::u32string long_before = std::u32string(3000, U'a') + U"x" + std::u32string(3000, U'b');
  const std::u32string long_after = std::u32string(3000, U'a') + U"yy" + std::u32string(3000, U'b');
  const Case cases[] = {
      {"same length: unchanged gaps",
       U"13812345678",
       U"138******78",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"longer replacement", U"张三说", U"当事人说", {0, 3, 3, 4}},
      {"shorter replacement in the middle", U"甲1234乙", U"甲*乙", {0, 1, 2, 2, 2, 2, 3}},
      {"two replaced spans", U"a12b34c", U"a*b**c", {0, 1, 2, 2, 3, 5, 5, 6}},
      {"everything replaced", U"abc", U"xy", {0, 2, 2, 2}},
      {"emptied", U"ab", U"", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const DocxOffsetMap map(c.before, c.after);
    std::vector<std::size_t> got;
    for (std::size_t i = 0; i <= c.before.size(); ++i) got.push_back(map.position(i));
    EXPECT_EQ(got, c.positions) << c.name;
  }
  // A middle too large for the table is replaced whole: its inside goes to its end.
  const DocxOffsetMap map(long_before, long_after);
  EXPECT_EQ(map.position(3000), 3000u);
  EXPECT_EQ(map.position(3001), 3002u);
  EXPECT_EQ(map.position(6001), 6002u);
  // So is any changed middle once the budget for tables is spent; the budget is only lowered by
  // what is built.
  std::size_t budget = 0;
  const DocxOffsetMap spent(U"a12b34c", U"a*b**c", &budget);
  EXPECT_EQ(spent.position(3), 5u);
  budget = 100;
  const DocxOffsetMap enough(U"a12b34c", U"a*b**c", &budget);
  EXPECT_EQ(enough.position(3), 2u);
  EXPECT_EQ(budget, 100u - 6 * 5);
}

TEST(DocxOffsetMap, FindsTheCharactersThatSurvived) {
  const DocxOffsetMap map(U"上\n下号码\n", U"上\n下**\n");
  EXPECT_EQ(map.survivor(1), 1u);
  EXPECT_EQ(map.survivor(3), std::nullopt);
  EXPECT_EQ(map.survivor(5), 5u);
  const DocxOffsetMap longer(U"a\nb", U"aXX\nb");
  EXPECT_EQ(longer.survivor(1), 3u);
  EXPECT_EQ(longer.survivor(9), std::nullopt);
}

}  // namespace
}  // namespace velmora
