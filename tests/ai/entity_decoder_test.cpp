#include "ai/entity_decoder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

Entity at(std::size_t start, std::size_t end, const std::string& type = "name") {
  return {std::u32string(end - start, U'x'), type, start, end};
}

TEST(MergeChunkEntitiesTest, KeepsOneEntityPerOverlap) {
  struct Case {
    const char* name;
    std::vector<Entity> found;
    std::vector<Entity> expected;
  };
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

TEST(EntityDecoderTest, OffsetsOutsideTheTextAreRefused) {
  std::vector<Entity> out;
  EntityDecoder decoder(U"abc", out);
  EXPECT_THROW(decoder.feed("B-name", 2, 4), std::out_of_range);
  decoder.feed("B-name", 0, 1);
  EXPECT_THROW(decoder.feed("I-name", 1, 9), std::out_of_range);
  decoder.close();
  EXPECT_EQ(out, (std::vector<Entity>{{U"a", "name", 0, 1}}));
}

}  // namespace
}  // namespace velmora
