#include "documents/docx/docx_offset_map.h"

#include <algorithm>
#include <cstdint>

namespace velmora {
namespace {

// Above this many cells the common-subsequence table is not built: the changed middle is then
// treated as replaced whole, and what sat inside it goes to its end.
constexpr std::size_t kMaxTableCells = std::size_t{1} << 20;

}  // namespace

DocxOffsetMap::DocxOffsetMap(std::u32string_view before, std::u32string_view after,
                             std::size_t* table_budget)
    : after_size_(after.size()), match_(before.size(), kNone) {
  if (before.size() == after.size()) {
    identity_ = true;
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i] == after[i]) match_[i] = i;
    }
    return;
  }
  std::size_t prefix = 0;
  const std::size_t shorter = std::min(before.size(), after.size());
  while (prefix < shorter && before[prefix] == after[prefix]) {
    match_[prefix] = prefix;
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < shorter - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    match_[before.size() - 1 - suffix] = after.size() - 1 - suffix;
    ++suffix;
  }
  const std::u32string_view a = before.substr(prefix, before.size() - prefix - suffix);
  const std::u32string_view b = after.substr(prefix, after.size() - prefix - suffix);
  const std::size_t cells = (a.size() + 1) * (b.size() + 1);
  if (!a.empty() && !b.empty() && cells <= kMaxTableCells &&
      (!table_budget || cells <= *table_budget)) {
    if (table_budget) *table_budget -= cells;
    match_middle(a, b, prefix);
  }
  next_.assign(before.size() + 1, after_size_);
  for (std::size_t i = before.size(); i-- > 0;) {
    next_[i] = match_[i] != kNone ? match_[i] : next_[i + 1];
  }
}

void DocxOffsetMap::match_middle(std::u32string_view a, std::u32string_view b, std::size_t prefix) {
  // lcs[i][j]: length of the longest common subsequence of a[i..] and b[j..]. One side is at most
  // about a thousand characters here, so the lengths fit in 16 bits.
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
      match_[prefix + i++] = prefix + j++;
    } else if (lcs[(i + 1) * width + j] >= lcs[i * width + j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
}

std::size_t DocxOffsetMap::position(std::size_t offset) const {
  if (identity_) return std::min(offset, after_size_);
  if (offset == 0) return 0;
  if (offset > match_.size()) return after_size_;
  if (match_[offset - 1] != kNone) return match_[offset - 1] + 1;
  return next_[offset];
}

std::optional<std::size_t> DocxOffsetMap::survivor(std::size_t index) const {
  if (index >= match_.size() || match_[index] == kNone) return std::nullopt;
  return match_[index];
}

}  // namespace velmora
