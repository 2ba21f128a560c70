#include "documents/pdf/text_difference.h"

#include <algorithm>
#include <string>

namespace velmora {
namespace {

struct Kept {
  std::size_t x, y, length;  // original[x, x + length) == masked[y, y + length)
};

// Myers' O((N + M) D) comparison; the stretches both texts keep, in order, or nothing when the
// edit distance exceeds `max_d`.
bool common_stretches(std::u32string_view a, std::u32string_view b, std::size_t max_d,
                      std::vector<Kept>& kept) {
  const long n = static_cast<long>(a.size());
  const long m = static_cast<long>(b.size());
  const long limit = std::min<long>(n + m, static_cast<long>(max_d));
  std::vector<long> v(static_cast<std::size_t>(2 * limit + 3), 0);
  const long offset = limit + 1;
  std::vector<std::vector<long>> trace;  // trace[d][k + d]: v before step d
  long found = -1;
  for (long d = 0; d <= limit && found < 0; ++d) {
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                   ? v[offset + k + 1]
                   : v[offset + k - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return false;
  long x = n;
  long y = m;
  for (long d = found; d > 0; --d) {
    const std::vector<long>& before = trace[static_cast<std::size_t>(d)];
    auto at = [&](long k) { return before[static_cast<std::size_t>(k + d)]; };
    const long k = x - y;
    const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
    const long previous_k = down ? k + 1 : k - 1;
    const long previous_x = at(previous_k);
    const long previous_y = previous_x - previous_k;
    const long mid_x = down ? previous_x : previous_x + 1;
    const long mid_y = mid_x - k;
    if (x > mid_x) {
      kept.push_back({static_cast<std::size_t>(mid_x), static_cast<std::size_t>(mid_y),
                      static_cast<std::size_t>(x - mid_x)});
    }
    x = previous_x;
    y = previous_y;
  }
  if (x > 0) kept.push_back({0, 0, static_cast<std::size_t>(x)});
  std::reverse(kept.begin(), kept.end());
  return true;
}

}  // namespace

std::vector<MaskSpan> difference_spans(std::u32string_view original, std::u32string_view masked,
                                       std::size_t max_edits) {
  std::vector<MaskSpan> spans;
  std::size_t prefix = 0;
  while (prefix < original.size() && prefix < masked.size() && original[prefix] == masked[prefix]) {
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < original.size() - prefix && suffix < masked.size() - prefix &&
         original[original.size() - 1 - suffix] == masked[masked.size() - 1 - suffix]) {
    ++suffix;
  }
  const std::u32string_view a = original.substr(prefix, original.size() - prefix - suffix);
  const std::u32string_view b = masked.substr(prefix, masked.size() - prefix - suffix);
  if (a.empty() && b.empty()) return spans;
  std::vector<Kept> kept;
  if (!common_stretches(a, b, max_edits, kept)) {
    spans.push_back({prefix, prefix + a.size(), std::u32string(b), "masked"});
    return spans;
  }
  kept.push_back({a.size(), b.size(), 0});
  std::size_t x = 0;
  std::size_t y = 0;
  for (const Kept& k : kept) {
    if (k.x > x || k.y > y) {
      spans.push_back({prefix + x, prefix + k.x, std::u32string(b.substr(y, k.y - y)), "masked"});
    }
    x = k.x + k.length;
    y = k.y + k.length;
  }
  return spans;
}

SpanMask spans_by_difference(TextMask mask) {
  return [mask = std::move(mask)](std::u32string_view text) {
    MaskedText result;
    result.text = mask(text);
    result.spans = difference_spans(text, result.text);
    return result;
  };
}

}  // namespace velmora
