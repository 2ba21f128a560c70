/*
 * Checks the map that leads from a changed text back to the text it replaced: each new character
 * has a home, an index into the old text, and is either kept or new. The helper placement() asks a
 * map about every position of the new text and gathers the answers in one value, which the tests
 * compare whole and gtest can print. A table of edits fixes the rules for replacements, insertions
 * and empty texts. A second test covers the budget that the constructor draws on, and what the map
 * falls back to when none is left.
 */
#include "documents/docx/docx_offset_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr std::size_t kNo = DocxOffsetMap::kNoHome;

// For each character of `after`: its home, and "K" when it is kept, "-" when it is new.
struct Placement {
  std::vector<std::size_t> homes;
  std::string kept;
  bool operator==(const Placement&) const = default;
};

// gtest prints a failed comparison through this. kNo is shown as -1, so "aXb" made from "ab" reads
// "{0 0 1 } K-K".
std::ostream& operator<<(std::ostream& out, const Placement& p) {
  out << "{";
  for (const std::size_t h : p.homes) out << (h == kNo ? -1 : static_cast<long>(h)) << " ";
  return out << "} " << p.kept;
}

// The size must be the length of the new text, as the positions asked about are those of the new
// text.
Placement placement(const DocxOffsetMap& map, std::size_t size) {
  Placement p;
  for (std::size_t j = 0; j < size; ++j) {
    p.homes.push_back(map.home(j));
    p.kept += map.kept(j) ? 'K' : '-';
  }
  return p;
}

struct Case {
  const char* name;
  std::u32string before;
  std::u32string after;
  Placement expected;
};

// A replaced span of equal length is paired position by position; otherwise all its new characters
// go to where the old span begins. In "a12bcdef3456g" the "12" becomes one "*" with home 1, while
// "3456" becomes four with homes 8 to 11.
TEST(DocxOffsetMap, GivesEveryNewCharacterTheHomeOfWhatItReplaced) {
  const Case cases[] = {
      {"same length: position by position",
       U"13812345678",
       U"138******78",
       {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "KKK------KK"}},
      {"same length, every character replaced", U"张三", U"李四", {{0, 1}, "--"}},
      {"same length, text that moved is paired up, not put back position by position",
       U"甲乙丙丁戊己庚",
       U"甲丙丁戊己庚庚",
       {{0, 2, 3, 4, 5, 5, 6}, "KKKKK-K"}},
      {"two replacements whose changes of length cancel out",
       U"张三说了很多话12",
       U"某某某说了很多话*",
       {{0, 0, 0, 2, 3, 4, 5, 6, 7}, "---KKKKK-"}},
      {"longer replacement goes where the span begins",
       U"张三说",
       U"当事人说",
       {{0, 0, 0, 2}, "---K"}},
      {"shorter replacement in the middle", U"甲1234乙", U"甲*乙", {{0, 1, 5}, "K-K"}},
      {"two replaced spans",
       U"a12bcdef3456g",
       U"a*bcdef****g",
       {{0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "K-KKKKK----K"}},
      {"two masks closer than the texts must agree for are one hunk",
       U"a12b34c",
       U"a*b**c",
       {{0, 1, 1, 1, 1, 6}, "K----K"}},
      {"e-mail mask keeps what the address and its mask share",
       U"zhang@example.com",
       U"z***@example***",
       {{0, 1, 1, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 13, 13}, "K---KKKKKKKK---"}},
      {"insertion goes after the character before it", U"ab", U"aXb", {{0, 0, 1}, "K-K"}},
      {"insertion at the start goes to the first character", U"ab", U"Xab", {{0, 0, 1}, "-KK"}},
      {"insertion at the end goes to the last character", U"ab", U"abX", {{0, 1, 1}, "KK-"}},
      {"emptied", U"ab", U"", {{}, ""}},
      {"nothing before", U"", U"x", {{kNo}, "-"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placement(DocxOffsetMap(c.before, c.after), c.after.size()), c.expected) << c.name;
  }
}

TEST(DocxOffsetMap, TakesWhatIsLeftOfAChangedMiddleAsOneHunkOnceTheBudgetIsSpent) {
  // With nothing to spend, only the common start and end are matched. "a" and "c" keep homes 0 and
  // 8, and everything between, even the unchanged "b", goes to 1.
  std::size_t budget = 0;
  EXPECT_EQ(placement(DocxOffsetMap(U"a12b3456c", U"a*b****c", &budget), 8),
            (Placement{{0, 1, 1, 1, 1, 1, 1, 8}, "K------K"}));
  EXPECT_EQ(budget, 0u);
  budget = 100;
  EXPECT_EQ(placement(DocxOffsetMap(U"a12b3456c", U"a*b3456c", &budget), 8),
            (Placement{{0, 1, 3, 4, 5, 6, 7, 8}, "K-KKKKKK"}));
  EXPECT_LT(budget, 100u);
  // A rewrite that never runs alike again is one hunk, however long.
  const std::u32string before(5000, U'x'), after(4999, U'y');
  // The lengths differ by one on purpose: with equal lengths the characters would be paired by
  // position and not all go to 0.
  const DocxOffsetMap whole(before, after);
  for (std::size_t j = 0; j < after.size(); ++j) ASSERT_EQ(whole.home(j), 0u) << j;
}

}  // namespace
}  // namespace velmora
