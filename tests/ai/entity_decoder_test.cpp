// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ai/entity_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace velmora {
namespace {

// Checks how labelled tokens become entities and how the entities of overlapping chunks are
// reconciled. EntityDecoder takes labels with offsets through feed() and writes to the caller's
// vector; close() has to follow the last token, or an entity still open there would be missing.
// merge_chunk_entities keeps one of the found entities per overlap, while cover_chunk_entities
// joins overlapping ones into their union. The helper below fills an entity's text with x to the
// length end - start, so end must not be less than start.
Entity at(std::size_t start, std::size_t end, const std::string& type = "name") {
  return {std::u32string(end - start, U'x'), type, start, end};
}

TEST(MergeChunkEntitiesTest, KeepsOneEntityPerOverlap) {
  struct Case {
    const char* name;
    std::vector<Entity> found;
    std::vector<Entity> expected;
  };
  // In the last row the order by start is 2..4, 2..6 name, 2..6 government, 9..10. The longer 2..6
  // replaces 2..4 because both start at 2, the equally long government find does not replace the
  // name, and 9..10 overlaps nothing.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"name cut at a chunk end, then found whole", {at(504, 510), at(504, 515)}, {at(504, 515)}},
      {"a shorter later find does not replace", {at(504, 515), at(504, 510)}, {at(504, 515)}},
      {"begins inside a kept entity: dropped even though longer",
       {at(499, 510), at(501, 515)},
       {at(499, 510)}},
      {"same span, other type: the first found stays",
       {at(3, 5, "company"), at(3, 5, "organization")},
       {at(3, 5, "company")}},
      {"adjacent entities both stay", {at(5, 7), at(3, 5)}, {at(3, 5), at(5, 7)}},
      {"sorted by start, equal starts in found order",
       {at(9, 10), at(2, 4, "company"), at(2, 6, "name"), at(2, 6, "government")},
       {at(2, 6, "name"), at(9, 10)}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_chunk_entities(c.found), c.expected) << c.name;
}

TEST(CoverChunkEntitiesTest, MasksEveryCharacterAnyWindowPutInsideAnEntity) {
  // The same letter that at() uses, so the text of a joined entity equals the expected one. Its
  // length of 40 is also the limit that the last check crosses.
  const std::u32string text(40, U'x');
  struct Case {
    const char* name;
    std::vector<Entity> found;     // the entities of two windows, the first window's first
    std::vector<Entity> expected;  // what is masked
  };
  // Overlap means sharing a character, so 3..5 and 5..7 stay apart. In the chain, 3 lies before 4
  // and gives 0..8, then 7 lies before 8 and gives 0..9. In the split row it is the whole find
  // 2..7 that ties 2..4 and 4..7 together.
  const std::vector<Case> cases = {
      {"windows agree", {at(3, 6), at(3, 6)}, {at(3, 6)}},
      {"the later window reaches further from inside: joined",
       {at(15, 21, "company"), at(19, 23, "company")},
       {at(15, 23, "company")}},
      {"the later window begins earlier and ends earlier", {at(12, 20), at(10, 14)}, {at(10, 20)}},
      {"the same start, a longer find", {at(4, 6), at(4, 9)}, {at(4, 9)}},
      {"one window splits what the other finds whole: one entity",
       {at(2, 4), at(4, 7), at(2, 7)},
       {at(2, 7)}},
      {"a chain of overlaps joins three entities, with the first one's type",
       {at(0, 4, "organization"), at(3, 8, "company"), at(7, 9, "name")},
       {at(0, 9, "organization")}},
      {"touching but not overlapping entities stay apart",
       {at(3, 5), at(5, 7)},
       {at(3, 5), at(5, 7)}},
      {"a find inside a kept entity changes nothing", {at(10, 20), at(12, 14)}, {at(10, 20)}},
      {"unrelated entities of both windows", {at(30, 32), at(1, 2)}, {at(1, 2), at(30, 32)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto covered = cover_chunk_entities(text, c.found);
    EXPECT_EQ(covered, c.expected);
    // Never less than the merge keeps: each kept entity lies inside a masked one.
    for (const Entity& kept : merge_chunk_entities(c.found)) {
      // For 15..21 and 19..23 the merge keeps 15..21 and the cover gives 15..23, which contains
      // it.
      EXPECT_TRUE(std::any_of(covered.begin(), covered.end(), [&](const Entity& e) {
        return e.start <= kept.start && kept.end <= e.end;
      }));
    }
  }
  // 41 lies past the 40 characters, and such an entity is refused rather than cut short.
  EXPECT_THROW(cover_chunk_entities(text, {at(38, 41)}), std::out_of_range);
}

// The arguments of one feed() call: a label and a half-open range of characters, so 1, 2 is the
// second character alone.
struct Token {
  const char* label;
  std::size_t a;
  std::size_t b;
};

// The tokenizer strips accents, so no token covers a mark that follows a name's last character.
TEST(EntityDecoderTest, AnEntityEndsAfterTheMarksThatFollowItsLastCharacter) {
  struct Case {
    const char* name;
    std::u32string text;
    std::vector<Token> tokens;
    std::vector<Entity> expected;
  };
  // Offsets count code points, so a combining mark has an offset of its own. In the first row 三 is
  // 1..2, the mark 2..3 and 说 3..4; no token covers 2..3, and the entity's end moves from 2 to 3.
  const std::vector<Case> cases = {
      {"a non-spacing mark",
       U"张三\u0301说",
       {{"B-name", 0, 1}, {"I-name", 1, 2}, {"O", 3, 4}},
       {{U"张三\u0301", "name", 0, 3}}},
      {"several marks of every kind: Mn, Me, Mc",
       U"李四\u0308\u20DD\u0903了",
       {{"B-name", 0, 1}, {"I-name", 1, 2}, {"O", 5, 6}},
       {{U"李四\u0308\u20DD\u0903", "name", 0, 5}}},
      {"marks at the end of the text",
       U"王\u0301\u0302",
       {{"B-name", 0, 1}},
       {{U"王\u0301\u0302", "name", 0, 3}}},
      {"the entity closed by the next one",
       U"赵\u0301钱",
       {{"B-name", 0, 1}, {"B-company", 2, 3}},
       {{U"赵\u0301", "name", 0, 2}, {U"钱", "company", 2, 3}}},
      {"a mark inside the entity is covered by extending it",
       U"孙\u0301李",
       {{"B-name", 0, 1}, {"I-name", 2, 3}},
       {{U"孙\u0301李", "name", 0, 3}}},
      {"a character that is no mark ends the entity as before",
       U"周吴 郑",
       {{"B-name", 0, 1}, {"I-name", 1, 2}},
       {{U"周吴", "name", 0, 2}}},
      {"a mark before the entity stays outside it",
       U"a\u0301冯",
       {{"B-name", 2, 3}},
       {{U"冯", "name", 2, 3}}},
  };
  for (const auto& c : cases) {
    std::vector<Entity> out;
    EntityDecoder decoder(c.text, out);
    for (const Token& t : c.tokens) decoder.feed(t.label, t.a, t.b);
    // Ends the entity that is still open after the last token, as in the row whose only token is
    // 王.
    decoder.close();
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(EntityDecoderTest, OffsetsOutsideTheTextAreRefused) {
  std::vector<Entity> out;
  EntityDecoder decoder(U"abc", out);
  // The text has 3 characters, so an end of 4 is refused even though the start is inside.
  EXPECT_THROW(decoder.feed("B-name", 2, 4), std::out_of_range);
  decoder.feed("B-name", 0, 1);
  EXPECT_THROW(decoder.feed("I-name", 1, 9), std::out_of_range);
  decoder.close();
  // The refused calls leave no trace: nothing was begun at 2, and the open entity kept its end at
  // 1 when the extension to 9 failed.
  EXPECT_EQ(out, (std::vector<Entity>{{U"a", "name", 0, 1}}));
}

}  // namespace
}  // namespace velmora
