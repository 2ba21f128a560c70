#include "documents/docx/docx_offset_map.h"

#include <algorithm>
#include <bitset>

namespace velmora {
namespace {

// After a difference, the texts are taken to run alike again where they agree for this many
// characters (or up to both their ends): long enough that a mask is not paired up with a stray
// character it happens to share with the text, short enough for two masks a few characters apart.
constexpr std::size_t kAnchor = 4;
// How far past a difference that point is looked for; beyond, the rest is one hunk.
constexpr std::size_t kMaxSearch = 2048;
constexpr std::size_t kNone = DocxOffsetMap::kNoHome;

// Which characters a text may hold, by their low bits.
std::bitset<4096> characters_of(std::u32string_view text) {
  std::bitset<4096> set;
  for (const char32_t c : text) set.set(c & 4095);
  return set;
}

// True when the texts (of one length) differ only in spans that bring in characters the old text
// does not hold (a mask's asterisks) with at least kAnchor alike characters between them: pairing
// them up would then find each span a replacement of its own length. Text that moved because two
// replacements changed the length in ways that cancel out brings in old characters.
bool positional(std::u32string_view before, std::u32string_view after) {
  const std::bitset<4096> in_before = characters_of(before);
  std::size_t alike = kAnchor;  // the start counts as far enough from any difference
  bool in_difference = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) {
      if (in_before[after[i] & 4095]) return false;
      if (!in_difference && alike < kAnchor) return false;
      in_difference = true;
      alike = 0;
    } else {
      in_difference = false;
      ++alike;
    }
  }
  return true;
}

}  // namespace

DocxOffsetMap::DocxOffsetMap(std::u32string_view before, std::u32string_view after,
                             std::size_t* budget)
    : home_(after.size(), kNoHome), kept_(after.size(), false) {
  if (before.empty()) return;
  if (before.size() == after.size() && positional(before, after)) {
    for (std::size_t i = 0; i < after.size(); ++i) {
      home_[i] = i;
      kept_[i] = before[i] == after[i];
    }
    return;
  }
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
  if (!a.empty() && !b.empty()) match_middle(a, b, prefix, match, budget);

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
                                 std::vector<std::size_t>& match, std::size_t* budget) const {
  const auto alike_from = [&](std::size_t x, std::size_t y) {
    const std::size_t left = std::min(a.size() - x, b.size() - y);
    if (left < kAnchor && a.size() - x != b.size() - y) return false;
    for (std::size_t t = 0; t < std::min(left, kAnchor); ++t) {
      if (a[x + t] != b[y + t]) return false;
    }
    return true;
  };
  // Which characters `a` may hold, by their low bits: a mask's asterisks are then passed over
  // at a glance when looking for where the texts run alike again.
  const std::bitset<4096> in_a = characters_of(a);

  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      match[prefix + i++] = prefix + j++;
      continue;
    }
    // The nearest point past the difference (fewest characters passed over in both texts) where
    // they run alike again; the ends of both always are one.
    std::size_t best = (a.size() - i) + (b.size() - j);
    std::size_t best_i = a.size(), best_j = b.size();
    if (best > kMaxSearch) {
      best = kMaxSearch + 1;
      best_i = kNone;
    }
    for (std::size_t dj = 0; dj < best && j + dj <= b.size(); ++dj) {
      if (j + dj < b.size() && !in_a[b[j + dj] & 4095]) continue;
      for (std::size_t di = 0; di + dj < best && i + di <= a.size(); ++di) {
        if (budget) {
          if (*budget == 0) return;
          --*budget;
        }
        if (alike_from(i + di, j + dj)) {
          best = di + dj;
          best_i = i + di;
          best_j = j + dj;
          break;
        }
      }
    }
    if (best_i == kNone) return;  // nothing near enough: the rest is one hunk
    i = best_i;
    j = best_j;
  }
}

}  // namespace velmora
