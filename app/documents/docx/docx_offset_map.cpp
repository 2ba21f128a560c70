#include "documents/docx/docx_offset_map.h"

#include <algorithm>
#include <cstdint>

namespace velmora {
namespace {

// Above this many cells the common-subsequence table is not built: the changed middle is then
// one hunk. It also bounds the shorter side to about a thousand characters, so that the lengths
// in the table fit in 16 bits.
constexpr std::size_t kMaxTableCells = std::size_t{1} << 20;
constexpr std::size_t kNone = DocxOffsetMap::kNoHome;

}  // namespace

DocxOffsetMap::DocxOffsetMap(std::u32string_view before, std::u32string_view after,
                             std::size_t* table_budget)
    : home_(after.size(), kNoHome), kept_(after.size(), false) {
  if (before.empty()) return;
  // match[i]: the index in `after` of character i of `before` when it is kept, else kNone.
  std::vector<std::size_t> match(before.size(), kNone);
  std::size_t prefix = 0;
  const std::size_t shorter = std::min(before.size(), after.size());
  while (prefix < shorter && before[prefix] == after[prefix]) {
    match[prefix] = prefix;
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < shorter - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    match[before.size() - 1 - suffix] = after.size() - 1 - suffix;
    ++suffix;
  }
  const std::u32string_view a = before.substr(prefix, before.size() - prefix - suffix);
  const std::u32string_view b = after.substr(prefix, after.size() - prefix - suffix);
  const std::size_t cells = (a.size() + 1) * (b.size() + 1);
  if (!a.empty() && !b.empty() && cells <= kMaxTableCells &&
      (!table_budget || cells <= *table_budget)) {
    if (table_budget) *table_budget -= cells;
    match_middle(a, b, prefix, match);
  }

  // Walk the kept pairs in order; between two of them lies a hunk.
  std::size_t next_after = 0;  // first index of `after` not yet given a home
  std::size_t last_kept = kNone;
  const auto close_hunk = [&](std::size_t old_end, std::size_t new_end) {
    const std::size_t old_begin = last_kept == kNone ? 0 : last_kept + 1;
    if (new_end - next_after == old_end - old_begin) {
      // A replacement of the same length (most masks): character by character.
      for (std::size_t i = old_begin; next_after < new_end; ++next_after, ++i) {
        home_[next_after] = i;
        kept_[next_after] = before[i] == after[next_after];
      }
      return;
    }
    std::size_t home = old_begin;
    if (old_begin == old_end) home = last_kept == kNone ? old_end : last_kept;  // pure insertion
    for (; next_after < new_end; ++next_after) home_[next_after] = home;
  };
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (match[i] == kNone) continue;
    close_hunk(i, match[i]);
    home_[match[i]] = i;
    kept_[match[i]] = true;
    next_after = match[i] + 1;
    last_kept = i;
  }
  close_hunk(before.size(), after.size());
}

void DocxOffsetMap::match_middle(std::u32string_view a, std::u32string_view b, std::size_t prefix,
                                 std::vector<std::size_t>& match) const {
  // lcs[i][j]: length of the longest common subsequence of a[i..] and b[j..].
  const std::size_t width = b.size() + 1;
  std::vector<std::uint16_t> lcs((a.size() + 1) * width, 0);
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      lcs[i * width + j] = a[i] == b[j]
                               ? static_cast<std::uint16_t>(lcs[(i + 1) * width + j + 1] + 1)
                               : std::max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
    }
  }
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j] && lcs[i * width + j] == lcs[(i + 1) * width + j + 1] + 1) {
      match[prefix + i++] = prefix + j++;
    } else if (lcs[(i + 1) * width + j] >= lcs[i * width + j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
}

}  // namespace velmora
