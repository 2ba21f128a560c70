// SPDX-License-Identifier: AGPL-3.0-or-later
// The ten pattern rules seen through the pipeline with no recognizer and an empty word map, where
// `_replace_text` is exactly the pattern stage.
#include "redaction/pattern_rules.h"

#define PCRE2_CODE_UNIT_WIDTH 32
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "redaction/pattern_scan.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using test::u8;

std::u32string stars(std::size_t n) { return std::u32string(n, U'*'); }

// Ideographs that none of the rules names, repeated to the given length.
std::u32string plain_ideographs(std::size_t n) {
  static const std::u32string kStems = U"甲乙丙丁戊己庚辛壬癸";
  std::u32string text;
  for (std::size_t i = 0; i < n; ++i) text += kStems[i % kStems.size()];
  return text;
}

struct Case {
  std::u32string input;
  std::u32string expected;
};

class PatternRulesTest : public ::testing::Test {
 protected:
  void expect_masked(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      EXPECT_EQ(u8(filter_._replace_text(c.input)), u8(c.expected)) << "input: " << u8(c.input);
    }
  }

  SensitiveWordFilter filter_{nullptr};
};

// The e-mail rule's boundaries are ASCII ones: a Chinese character next to an address leaves a
// boundary, a Latin letter, digit or "_" does not.
TEST_F(PatternRulesTest, EmailNeedsAsciiWordBoundariesAndKeepsTheFirstDomainLabel) {
  expect_masked({
      {U"zhang.san@mail.example.com", U"z***@mail***"},
      {U"邮箱zhangsan@example.com", U"邮箱z***@example***"},
      {U"邮箱zhang.san@example.com", U"邮箱z***@example***"},
      {U"邮箱 zhangsan@example.com", U"邮箱 z***@example***"},
      {U"邮箱a.b@example.com", U"邮箱a***@example***"},
      {U"zhangsan@example.com为准", U"z***@example***为准"},
      {U"请发送至zhang.san@example.com联系人", U"请发送至z***@example***联系人"},
      {U"联系方式13912345678或wang@example.org", U"联系方式139******78或w***@example***"},
      {U"user@example.com end", U"u***@example*** end"},
      {U"x a@.example.com y", U"x a***@*** y"},
      // No boundary before "_": the address does not end there, nor anywhere before it.
      {U"user@example.com_x", U"user@example.com_x"},
      // The kept label is still seen by passport, which runs later.
      {U"user@mailserverhost.example.com", U"u***@m*********host***"},
  });
}

TEST_F(PatternRulesTest, DigitRulesTakeTurnsInTheirFixedOrder) {
  expect_masked({
      {U"13812345678", U"138******78"},
      {U"6212345678901234", U"621234**********"},
      {U"卡号 6222021234567890123", U"卡号 622202*************"},
      // Chinese text right against a card number leaves a boundary on both sides. The six digits
      // the card mask keeps then follow ideographs, which the address rule takes.
      {U"卡号：6212345678901234元", U"卡号：621234**********元"},
      {U"卡号6222021234567890123", stars(21)},
      {U"银行卡号6222021234567890123", stars(23)},
      {U"卡号6217001234567890，户名王五", stars(18) + U"，户名王五"},
      // An ASCII letter or "_" against the digits is no boundary: the card rule leaves them.
      {U"x6217001234567890", U"x62170******67890"},
      // Identity and card numbers are taken whole before phone can mask a piece of them.
      {U"身份证号：110105199003071234", U"身份证号：11****************"},
      {U"130102199003071234", U"13****************"},
      {U"11010520050307123X", U"11****************"},
      {U"卡号 6222021381234567890", U"卡号 622202*************"},
      {U"电话13812345678，身份证110105199003071234", U"电话138******78，身份证11****************"},
      {U"编号0013812345678999", U"编号00138******78999"},
      {U"1381234567813912345678", U"138******78139******78"},
  });
}

TEST_F(PatternRulesTest, PassportTakesOrdinaryWordsOfNineLetters) {
  expect_masked({
      {U"E12345678", U"E*******8"},
      {U"护照号E12345678", U"护照号E*******8"},
      {U"护照号G12345678", U"护照号G12345678"},
      {U"Engineering Department", U"E*******ing D*******nt"},
      {U"management meeting", U"m********t meeting"},
      {U"Device E4B97A1C3D2F", U"Device E*******3D2F"},
  });
}

TEST_F(PatternRulesTest, CourtIsLazyAndOddLengthMatchesLoseACharacter) {
  expect_masked({
      {U"海淀区人民法院", stars(6)},
      {U"北京市人民检察院", stars(8)},
      {U"北京市朝阳区人民法院", U"北京" + stars(8)},
      {U"中华人民共和国最高人民法院", U"中华人民共" + stars(8)},
      {U"我们去法院了", U"****了"},
      {U"去法院", U"去法院"},
      {U"上级法院与下级法院", stars(8)},
  });
}

TEST_F(PatternRulesTest, CaseIdTakesTheWhitespaceAroundIt) {
  expect_masked({
      {U"见 (2021) 沪01民终123 号 判决", U"见" + stars(18) + U"判决"},
      {U"案号\u3000（2022）粤03民初456号\u3000判决如下", U"案号" + stars(16) + U"判决如下"},
      // U+180E looks like a separator but is not whitespace, so it stays on both sides.
      {U"案号\u180E（2022）粤03民初456号\u180E", U"案号\u180E" + stars(14) + U"\u180E"},
      // The shorter of the two parses: ideographs, digits, "号".
      {U"序号（2019）甲乙12号 ", U"序号" + stars(12)},
      // A tab is whitespace like a space, and masked with the rest.
      {U"见\t(2021)沪01民终123号\t判决", U"见" + stars(16) + U"判决"},
  });
}

// A line break inside a match stays where it is and is not counted into the mask; the characters
// around it are masked as the rule masks the match without it.
TEST_F(PatternRulesTest, MasksNeverEatLineBreaks) {
  expect_masked({
      {U"案号：（2023）京0105民初12345号\n原告：张三\n", U"案号：" + stars(18) + U"\n原告：张三\n"},
      {U"案号：（2023）京0105民初12345号\r\n", U"案号：" + stars(18) + U"\r\n"},
      {U"序号（2019）甲乙12号\n", U"序号" + stars(10) + U"\n"},
      // Breaks inside: the 17 other characters give 16 asterisks, laid over them in order.
      {U"见 (2021)\n沪01民终123 号\n判决", U"见" + stars(7) + U"\n" + stars(9) + U"\n判决"},
      {U"a \r\n(2019)甲乙1号\u2028", U"a*\r\n" + stars(9) + U"\u2028"},
      // Every line separator of the whitespace set.
      {U"\u000B(2019)甲乙1号\u000C\u001C\u001D\u001E\u0085\u2029",
       U"\u000B" + stars(10) + U"\u000C\u001C\u001D\u001E\u0085\u2029"},
  });
}

TEST_F(PatternRulesTest, MacAddressTakesSeparatedPairsOrTwelveHexDigits) {
  expect_masked({
      {U"AA:BB:CC:DD:EE:FF", stars(16)},
      {U"MAC: AA:BB:CC:DD:EE:FF", U"MAC: " + stars(16)},
      {U"AA-BB:CC-DD:EE:FF1", stars(16) + U"1"},
      {U"订单号123456789012已发货", U"订单号************已发货"},
  });
}

TEST_F(PatternRulesTest, AddressNeedsIdeographsThenDigitsButNeverTakesATrailingHao) {
  expect_masked({
      {U"住址：北京市朝阳区建国路88号3单元502室", U"住址：" + stars(18)},
      {U"地址：上海市浦东新区世纪大道100号", U"地址：" + stars(14) + U"号"},
      {U"合同金额为人民币10000元", stars(12) + U"元"},
      {U"甲乙丙丁戊123", stars(8)},
      {U"甲乙123456", stars(8)},
      {U"甲乙丙丁123", U"甲乙丙丁123"},
      {U"人民币100", U"人民币100"},
      // Every optional part at its longest: 57 characters before the first digit.
      {U"中华人民共和国" + plain_ideographs(7) + U"自治区" + plain_ideographs(7) + U"市" +
           plain_ideographs(30) + U"大厦123",
       stars(60)},
  });
}

TEST_F(PatternRulesTest, CreditCodeIsOftenTakenByAnEarlierRule) {
  expect_masked({
      {U"52440000K1234567XR", U"5****************R"},
      {U"代码：52440000K1234567XR", U"代码：5****************R"},
      {U"统一社会信用代码：91110108MA01234567", U"统一社会信用代码：91110108M********7"},
  });
}

TEST_F(PatternRulesTest, UnicodeClassesAreTheDocumentedOnes) {
  expect_masked({
      // Fullwidth digits are decimal digits, but not the ASCII "1" and "3"-"9" of phone.
      {U"电话１３８１２３４５６７８", stars(12)},
      {U"13８１２３４５６７８", U"13８******７８"},
      // For the e-mail boundary only ASCII letters, digits and "_" are word characters: spaces,
      // combining marks, accented letters and numbers of other kinds all leave a boundary.
      {U"邮箱\u3000a@b.cn", U"邮箱\u3000a***@b***"},
      {U"\u0301user@example.com", U"\u0301u***@example***"},
      {U"user@example.come\u0301", U"u***@example***\u0301"},
      {U"user@example.com\u00E9", U"u***@example***\u00E9"},
      {U"\u216Buser@example.com", U"\u216Bu***@example***"},
      {U"\u00B2user@example.com", U"\u00B2u***@example***"},
      // Outside the Basic Multilingual Plane every offset still counts one per character.
      {U"\U00020000 user@example.com", U"\U00020000 u***@example***"},
      {U"\U0002000013812345678", U"\U00020000138******78"},
  });
}

// Each match resumes the scan right after itself; the next one may start there or after a gap.
TEST_F(PatternRulesTest, ConsecutiveMatchesAreEachMasked) {
  expect_masked({
      {U"a@b.cn c@d.cn", U"a***@b*** c***@d***"},
      {U"x@y.org@z.cn", U"x***@y***@z.cn"},
      {U"（2019）甲乙1号（2020）丙丁2号", stars(20)},
      {U"（2019）甲乙1号 （2020）丙丁2号 ", stars(20)},
      {U"((2019)甲乙1号", U"(" + stars(10)},
      {U"法院法院法院法院", stars(8)},
      {U"检察院检察院", stars(6)},
      {U"甲乙丙丁戊123甲乙丙丁戊456", stars(16)},
      {U"甲乙丙丁戊123456789甲乙丙丁戊1", stars(14) + U"甲乙丙丁戊1"},
      {U"--甲乙-123", U"--甲乙-123"},
  });
}

// Masks shorter than, as long as and longer than their matches, in every order on one text: each
// lands where its match stood, in the text and in its span.
TEST_F(PatternRulesTest, MasksOfEveryLengthLandWhereTheirMatchesStood) {
  const struct {
    std::u32string input;
    std::u32string expected;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
  } cases[] = {
      // shorter, then longer
      {U"x case@court.example.cn y a@b.cc z",
       U"x c***@court*** y a***@b*** z",
       {{2, 23}, {26, 32}}},
      // longer, then shorter
      {U"a@b.cc case@court.example.cn", U"a***@b*** c***@court***", {{0, 6}, {7, 28}}},
      // longer twice, with a phone number of its own length between
      {U"a@b.cc 13812345678 c@d.cn",
       U"a***@b*** 138******78 c***@d***",
       {{0, 6}, {7, 18}, {19, 25}}},
      // shorter at the very end
      {U"法院甲乙丙法院", U"******", {{0, 7}}},
  };
  for (const auto& c : cases) {
    const MaskedText masked = filter_.mask_text(c.input);
    EXPECT_EQ(u8(masked.text), u8(c.expected)) << u8(c.input);
    EXPECT_EQ(u8(filter_._replace_text(c.input)), u8(c.expected)) << u8(c.input);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const MaskSpan& span : masked.spans) spans.emplace_back(span.start, span.end);
    EXPECT_EQ(spans, c.spans) << u8(c.input);
    EXPECT_EQ(u8(apply_spans(c.input, masked.spans)), u8(c.expected)) << u8(c.input);
  }
}

TEST_F(PatternRulesTest, EmptyTextAndTextWithoutMatchesComeBackUnchanged) {
  expect_masked({
      {U"", U""},
      {U"本院认为，被告的辩解缺乏依据。\n", U"本院认为，被告的辩解缺乏依据。\n"},
  });
}

// A long ideograph run after a bracketed year made the written case_id rule backtrack
// quadratically, past the matcher's limit; the case number after it must still be masked.
TEST_F(PatternRulesTest, CaseIdOnALongIdeographRunStillMasksWhatFollows) {
  const std::u32string run = U"（2019）" + plain_ideographs(4500);
  EXPECT_EQ(filter_._replace_text(run + U"号 见（2020）京01民初5号"), run + U"号 见" + stars(12));
  EXPECT_EQ(filter_._replace_text(run + U"1号"), stars(run.size() + 2));
}

TEST_F(PatternRulesTest, AddressOnAPageOfIdeographsWithoutDigits) {
  const std::u32string page = plain_ideographs(5000);
  EXPECT_EQ(filter_._replace_text(page), page);
  // The match starts as far back as the rule's ideograph runs reach: 7 + 30 before the digits.
  EXPECT_EQ(filter_._replace_text(page + U"888号"), page.substr(0, 5000 - 37) + stars(40) + U"号");
}

TEST_F(PatternRulesTest, LongWhitespaceRunBeforeACaseNumber) {
  const std::u32string text = std::u32string(20000, U' ') + U"(2019)甲乙12号 ";
  EXPECT_TRUE(filter_._replace_text(text) == stars(20012));
}

// Such values cannot be written out (the UTF-8 writer turns them into U+FFFD), so they are matched
// as what they become instead of failing the text.
TEST(PatternRules, InvalidCodePointsAreMatchedAsReplacementCharacters) {
  const PatternRules rules;
  std::u32string text = U"x 13812345678 y";
  text[1] = static_cast<char32_t>(0xD800);
  text[13] = static_cast<char32_t>(0x110000);
  EXPECT_EQ(rules.apply(text), U"x\uFFFD138******78\uFFFDy");
}

// Every code point that the matcher counts as a decimal digit, asked of the matcher itself.
std::vector<char32_t> decimal_digits() {
  int error = 0;
  PCRE2_SIZE offset = 0;
  const std::u32string expression = U"\\p{Nd}";
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()),
                                   expression.size(), PCRE2_UTF, &error, &offset, nullptr);
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  std::vector<char32_t> digits;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c == 0xD800) c = 0xE000;
    const auto subject = static_cast<uint32_t>(c);
    if (pcre2_match(code, &subject, 1, 0, 0, data, nullptr) >= 0) digits.push_back(c);
  }
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return digits;
}

// The address rule is only tried near characters that may be digits; none may be overlooked.
TEST(PatternRules, EveryDecimalDigitOfEveryScriptServesTheAddressRule) {
  const PatternRules rules;
  const std::vector<char32_t> digits = decimal_digits();
  ASSERT_GT(digits.size(), 600u);
  for (const char32_t d : digits) {
    EXPECT_EQ(rules.apply(U"甲乙丙丁戊" + std::u32string(3, d)), std::u32string(8, U'*'))
        << "U+" << std::hex << static_cast<uint32_t>(d);
  }
}

TEST(PatternScan, FindsTheFirstCharacterInAnyRangeAtEveryAlignment) {
  const CodeRangeSet sets[] = {
      {{U'0', U'9'}, {0x660, 0x669}, {0xFFF0, 0xFFFFFFFF}},
      {{U'@', U'@'}},
      {{U'(', U'('}, {0xFF08, 0xFF08}},
  };
  const std::u32string samples =
      U"a09/:@(\uFF08\uFF09\u065F\u0660\u0669\u066A\uFFEF\uFFF0\U0010FFFF\u4E00";
  uint64_t state = 12345;
  for (const CodeRangeSet& set : sets) {
    for (std::size_t round = 0; round < 2000; ++round) {
      std::u32string text;
      const std::size_t length = round % 40;
      for (std::size_t i = 0; i < length; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const char32_t c = samples[(state >> 33) % samples.size()];
        text += (state >> 20) % 4 == 0 ? c : U'\u4E00';
      }
      text.append(U"@(\U0010FFFF");  // beyond `to`, never reported
      const std::size_t from = round % 7 < length ? round % 7 : 0;
      std::size_t expected = std::u32string::npos;
      for (std::size_t i = from; i < length; ++i) {
        if (set.contains(text[i])) {
          expected = i;
          break;
        }
      }
      EXPECT_EQ(set.find_in(text, from, length), expected) << "round " << round;
    }
  }
}

TEST(PatternRules, TableListsTheRulesInTheOrderOfApplication) {
  std::vector<std::string> names;
  for (const auto& rule : PatternRules::patterns()) names.push_back(rule.first);
  EXPECT_EQ(names,
            (std::vector<std::string>{"email", "identity_card", "bank_card", "phone", "passport",
                                      "court", "case_id", "mac_address", "address", "company_id"}));
}

}  // namespace
}  // namespace velmora
