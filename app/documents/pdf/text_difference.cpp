#include "documents/pdf/text_difference.h"

#include <string>

namespace velmora {
namespace {

struct Kept {
  std::size_t x, y, length;  // original[x, x + length) == masked[y, y + length)
};

// Characters that must agree for two texts to be back in step after a change.
constexpr std::size_t kAnchor = 3;

bool in_step(std::u32string_view a, std::size_t x, std::u32string_view b, std::size_t y) {
  const std::size_t left_a = a.size() - x;
  const std::size_t left_b = b.size() - y;
  // Near the end, in step means the same rest.
  if (left_a < kAnchor || left_b < kAnchor) return a.substr(x) == b.substr(y);
  return a.substr(x, kAnchor) == b.substr(y, kAnchor);
}

// The stretches both texts keep, in order. A masking replaces stretches and copies the rest, so
// after each change the texts come back in step: the nearest point (fewest characters skipped
// in both) where `kAnchor` characters agree again. Nothing when a change is longer than `max_d`.
bool common_stretches(std::u32string_view a, std::u32string_view b, std::size_t max_d,
                      std::vector<Kept>& kept) {
  std::size_t x = 0;
  std::size_t y = 0;
  while (x < a.size() || y < b.size()) {
    std::size_t start_x = x;
    std::size_t start_y = y;
    while (x < a.size() && y < b.size() && a[x] == b[y]) {
      ++x;
      ++y;
    }
    if (x > start_x) kept.push_back({start_x, start_y, x - start_x});
    if (x == a.size() && y == b.size()) break;
    bool found = false;
    for (std::size_t skipped = 1; !found; ++skipped) {
      if (skipped > max_d) return false;
      for (std::size_t da = 0; da <= skipped; ++da) {
        const std::size_t db = skipped - da;
        if (x + da > a.size() || y + db > b.size()) continue;
        if (in_step(a, x + da, b, y + db)) {
          x += da;
          y += db;
          found = true;
          break;
        }
      }
    }
  }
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
