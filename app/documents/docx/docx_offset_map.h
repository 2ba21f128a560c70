#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora {

// Says, for each character of a text after masking, which character of the text before masking
// it takes the place of, so that the masked text can go back into the nodes the old text came
// from. The unchanged characters are paired up: the common prefix and suffix, then, left to right,
// the characters where both texts run alike again after a difference (see kAnchor); between two
// pairs lies a hunk, a replaced span and what replaced it. In a hunk that kept its length (most
// masks) new character k takes the place of old character k. In one that did not (the e-mail mask,
// the word table), all new characters take the place of the span's first old character and the
// span's other old characters are given up; new characters that replace nothing go after the
// character before them (before the first character, at the start).
class DocxOffsetMap {
 public:
  static constexpr std::size_t kNoHome = static_cast<std::size_t>(-1);

  // `budget`, when given, is how many comparisons finding the pairs may still take (it is lowered
  // by what this map uses), so that a document of many long rewritten paragraphs cannot take
  // quadratic time; once it is spent, the rest of a changed middle is one hunk.
  DocxOffsetMap(std::u32string_view before, std::u32string_view after,
                std::size_t* budget = nullptr);

  // The index in `before` whose place character `index` of `after` takes; kNoHome when `before`
  // is empty. Non-decreasing in `index`.
  std::size_t home(std::size_t index) const { return home_[index]; }
  // True when character `index` of `after` is its home character, unchanged.
  bool kept(std::size_t index) const { return kept_[index]; }

 private:
  void match_middle(std::u32string_view a, std::u32string_view b, std::size_t prefix,
                    std::vector<std::size_t>& match, std::size_t* budget) const;

  std::vector<std::size_t> home_;
  std::vector<bool> kept_;
};

}  // namespace velmora
