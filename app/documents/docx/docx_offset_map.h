#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

// Relates positions in a paragraph's text before and after masking, so that what sat between two
// characters (an image, a bookmark) can be put back between the same characters. Masking replaces
// spans and keeps the rest, so the unchanged characters are paired up: position by position when
// the length did not change, otherwise by the longest common subsequence of the changed middle.
class DocxOffsetMap {
 public:
  // `table_budget`, when given, is how many cells of common-subsequence table may still be built
  // (it is lowered by what this map uses), so that a document of many long changed paragraphs
  // cannot take quadratic time; past it the changed middle is taken as replaced whole.
  DocxOffsetMap(std::u32string_view before, std::u32string_view after,
                std::size_t* table_budget = nullptr);

  // The position in `after` for the gap at `offset` (0..before.size()) in `before`: the start for
  // the start, just after the character that preceded the gap if that character survived, else
  // just before the next surviving character, else the end. Non-decreasing in `offset`.
  std::size_t position(std::size_t offset) const;
  // The index in `after` of the character `index` of `before`, when it survived unchanged.
  std::optional<std::size_t> survivor(std::size_t index) const;

 private:
  void match_middle(std::u32string_view a, std::u32string_view b, std::size_t prefix);

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t after_size_ = 0;
  bool identity_ = false;
  std::vector<std::size_t> match_;  // per character of `before`: its index in `after`, or kNone
  std::vector<std::size_t> next_;   // per index of `before`: where the next survivor went
};

}  // namespace velmora
