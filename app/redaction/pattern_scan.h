// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace velmora {

// An inclusive range of code points.
struct CodeRange {
  char32_t low;
  char32_t high;
};

// A set of up to five code point ranges that a text can be scanned for quickly: the pattern rules
// use it to find the characters their matches need before they ask the matcher.
class CodeRangeSet {
 public:
  static constexpr std::size_t kMaxRanges = 5;

  constexpr CodeRangeSet() = default;
  // Throws std::length_error (at compile time in a constant) for more than kMaxRanges ranges.
  constexpr CodeRangeSet(std::initializer_list<CodeRange> ranges) {
    if (ranges.size() > kMaxRanges) throw std::length_error("too many code point ranges");
    for (const CodeRange& range : ranges) ranges_[count_++] = range;
  }

  constexpr bool empty() const { return count_ == 0; }

  constexpr bool contains(char32_t c) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (c - ranges_[i].low <= ranges_[i].high - ranges_[i].low) return true;
    }
    return false;
  }

  // The first position in text[from, to) whose character is in the set, or npos; `to` may lie
  // beyond the text's end.
  std::size_t find_in(std::u32string_view text, std::size_t from, std::size_t to) const;

 private:
  std::array<CodeRange, kMaxRanges> ranges_{};
  std::size_t count_ = 0;
};

}  // namespace velmora
