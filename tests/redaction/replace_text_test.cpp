// SPDX-License-Identifier: AGPL-3.0-or-later
// The word stage of `_replace_text` and how it feeds the pattern rules (no recognizer).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/word_map.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using test::u8;

struct Case {
  WordMap words;
  std::u32string input;
  std::u32string expected;
};

class ReplaceTextTest : public ::testing::Test {
 protected:
  void expect_replaced(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      filter_.update_sensitive_words(c.words);
      EXPECT_EQ(u8(filter_._replace_text(c.input)), u8(c.expected)) << "input: " << u8(c.input);
    }
  }

  SensitiveWordFilter filter_{nullptr};
};

TEST_F(ReplaceTextTest, BlankReplacementBecomesOneAsteriskPerCharacter) {
  expect_replaced({
      {{{U"机密", U""}}, U"本合同为机密文件", U"本合同为**文件"},
      {{{U"机密", U"  "}}, U"本合同为机密文件", U"本合同为**文件"},
      {{{U"机密", U"\u3000\t"}}, U"本合同为机密文件", U"本合同为**文件"},
      {{{U"机密", U"***"}}, U"本合同为机密文件", U"本合同为***文件"},
      // U+200B is not whitespace, so this replacement is not blank and is used as it is.
      {{{U"机密", U"\u200B"}}, U"本合同为机密文件", U"本合同为\u200B文件"},
  });
}

TEST_F(ReplaceTextTest, EntriesApplyInMapOrderEachToTheResultOfTheLast) {
  expect_replaced({
      {{{U"甲方", U"乙方"}, {U"乙方公司", U"X"}}, U"甲方公司", U"X"},
      // In the other order the second word no longer finds anything the first has not consumed.
      {{{U"乙方公司", U"X"}, {U"甲方", U"乙方"}}, U"甲方公司", U"乙方公司"},
      {{{U"aa", U"b"}}, U"aaa", U"ba"},
      {{{U"aa", U"aaa"}}, U"aaaa", U"aaaaaa"},
      // Case-sensitive, code point by code point.
      {{{U"Secret", U"x"}}, U"secret Secret", U"secret x"},
  });
}

TEST_F(ReplaceTextTest, PatternRulesSeeWhatTheWordStageProduced) {
  expect_replaced({
      {{{U"号码", U"13812345678"}}, U"联系号码", U"联系138******78"},
      // A replacement of asterisks hides a number from the rules.
      {{{U"13812345678", U""}}, U"电话 13812345678", U"电话 ***********"},
  });
}

// Only a hand-edited settings file can hold an empty word; it must not stall the stage.
TEST_F(ReplaceTextTest, EmptyWordIsIgnored) {
  expect_replaced({
      {{{U"", U"x"}, {U"机密", U"*"}}, U"机密", U"*"},
  });
}

TEST_F(ReplaceTextTest, EmptyTextStaysEmpty) {
  expect_replaced({
      {{}, U"", U""},
      {{{U"机密", U""}}, U"", U""},
  });
}

TEST_F(ReplaceTextTest, NewWordMapTakesEffectOnTheNextCall) {
  filter_.update_sensitive_words({{U"机密", U"甲"}});
  EXPECT_EQ(filter_._replace_text(U"机密"), U"甲");
  filter_.update_sensitive_words({{U"机密", U"乙"}});
  EXPECT_EQ(filter_._replace_text(U"机密"), U"乙");
}

}  // namespace
}  // namespace velmora
