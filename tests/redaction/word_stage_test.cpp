// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/word_stage.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"
#include "redaction/mask_counts.h"
#include "support/test_support.h"

namespace velmora {
namespace {

// The word stage as its rule reads: every entry in map order, each a plain left-to-right pass
// over the text the previous one left.
WordStageResult every_entry_in_turn(std::u32string text, const WordMap& words) {
  WordStageResult result;
  for (const auto& [word, replacement] : words) {
    // Searching for an empty word would match at position 0 without moving on, so the loop below
    // would never end.
    if (word.empty()) continue;
    // A blank replacement turns into one asterisk per character of the word, so "name" with " "
    // becomes "****".
    const std::u32string mask =
        is_blank(replacement) ? std::u32string(word.size(), U'*') : replacement;
    std::vector<MaskSpan> pass;
    std::u32string out;
    std::size_t from = 0;
    // The search goes on in the old text right after the match, so a mask is not searched again
    // within its own pass. With "aaaaa" and "aa" to "b", the matches start at 0 and 2 and the pass
    // leaves "bba".
    for (std::size_t pos = text.find(word); pos != std::u32string::npos;
         pos = text.find(word, from)) {
      out += text.substr(from, pos - from);
      out += mask;
      from = pos + word.size();
      // Both positions count in the text as this pass found it, before its own masks went in.
      pass.push_back(MaskSpan{pos, from, mask, std::string(MaskCounts::kWordTable)});
    }
    // An entry that matched nothing leaves no pass behind, so passes can be shorter than the map.
    if (pass.empty()) continue;
    out += text.substr(from);
    text = out;
    result.replaced += pass.size();
    result.passes.push_back(pass);
  }
  result.text = text;
  return result;
}

void expect_same(const WordStageResult& got, const WordStageResult& want, const std::string& what) {
  EXPECT_EQ(test::u8(got.text), test::u8(want.text)) << what;
  EXPECT_EQ(got.passes, want.passes) << what;
  EXPECT_EQ(got.replaced, want.replaced) << what;
}

std::string describe(const std::u32string& text, const WordMap& words) {
  std::string out = "text \"" + test::u8(text) + "\", words";
  for (const auto& [word, replacement] : words) {
    out += " \"" + test::u8(word) + "\"->\"" + test::u8(replacement) + "\"";
  }
  return out;
}

TEST(WordStage, LaterWordsSeeWhatEarlierReplacementsMade) {
  struct Case {
    const char* name;
    std::u32string text;
    WordMap words;
  };
  // The order of entries decides each outcome. For "a-a", the first entry gives "12-12", the
  // second finds "2-1" across both replacements and leaves "1#2", and the third turns that into
  // "ok".
  const Case cases[] = {
      {"a word made across a replacement's edge", U"xab", WordMap{{U"b", U"cd"}, {U"xacd", U"!"}}},
      {"a word inside a replacement", U"q", WordMap{{U"q", U"zzz"}, {U"zz", U"y"}}},
      {"a word spanning two replacements", U"a-a",
       WordMap{{U"a", U"12"}, {U"2-1", U"#"}, {U"1#2", U"ok"}}},
      {"a word whose earlier occurrence an earlier word took", U"abc",
       WordMap{{U"ab", U"X"}, {U"bc", U"Y"}}},
      {"a replacement that holds its own word", U"aa", WordMap{{U"a", U"aa"}, {U"aaaa", U"b"}}},
      {"a blank replacement as asterisks", U"name*", WordMap{{U"name", U" "}, {U"*****", U"x"}}},
      {"an empty word passed over", U"abc", WordMap{{U"", U"x"}, {U"b", U""}}},
      {"overlapping occurrences left to right", U"aaaaa", WordMap{{U"aa", U"b"}, {U"ba", U"c"}}},
      {"a word before the one that made it is not applied again", U"ab",
       WordMap{{U"c", U"z"}, {U"b", U"c"}}},
  };
  for (const Case& c : cases) {
    expect_same(apply_word_stage(c.text, c.words), every_entry_in_turn(c.text, c.words), c.name);
  }
}

// Random tables over a small alphabet make words that overlap, nest and arise from replacements
// far more often than real tables do.
TEST(WordStage, MatchesEveryEntryInTurnOnRandomTablesAndTexts) {
  std::mt19937 random(20240521);
  // The asterisk lets words match masks made from blank replacements, and the space makes blank
  // replacements turn up.
  const std::u32string alphabet = U"ab*c ";
  const auto random_text = [&](std::size_t max_length) {
    // Lengths run from 0 to max_length inclusive, so empty words, replacements and texts are drawn
    // too.
    std::u32string text(random() % (max_length + 1), U'a');
    for (char32_t& c : text) c = alphabet[random() % alphabet.size()];
    return text;
  };
  for (int round = 0; round < 3000; ++round) {
    WordMap words;
    const std::size_t entries = random() % 12;
    for (std::size_t i = 0; i < entries; ++i) words.set(random_text(4), random_text(5));
    // Three texts share one table, so an unchanged map is also applied several times in a row.
    for (int piece = 0; piece < 3; ++piece) {
      const std::u32string text = random_text(round % 10 == 0 ? 400 : 40);
      expect_same(apply_word_stage(text, words), every_entry_in_turn(text, words),
                  describe(text, words));
      // The expectations don't stop the test themselves; without this, one mismatch could be
      // followed by thousands more.
      if (HasFailure()) return;
    }
  }
}

TEST(WordStage, ChangedMapIsNotMistakenForTheOneBefore) {
  WordMap words{{U"a", U"1"}};
  EXPECT_EQ(apply_word_stage(U"ab", words).text, U"1b");
  // The same object changes in place, so a result remembered by the map's address alone would
  // still give "1b".
  words.set(U"b", U"2");
  EXPECT_EQ(apply_word_stage(U"ab", words).text, U"12");
  WordMap moved = std::move(words);
  EXPECT_EQ(apply_word_stage(U"ab", moved).text, U"12");
  words.set(U"a", U"3");  // the moved-from map, refilled
  // The "b" staying as it is shows that the entries moved away no longer act through the old
  // object.
  EXPECT_EQ(apply_word_stage(U"ab", words).text, U"3b");
}

}  // namespace
}  // namespace velmora
