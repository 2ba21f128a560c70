// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/pattern_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define VELMORA_PATTERN_SCAN_SSE2 1
#endif

namespace velmora {

namespace {

#ifdef VELMORA_PATTERN_SCAN_SSE2
// Tests four code points at a time against N ranges (N fixed, so the range loop unrolls), eight
// per round. kSingle: every range is one code point, which a plain comparison tests. Otherwise
// SSE2 compares signed integers, and flipping the top bit turns the unsigned test
// c - low <= high - low into a signed one. Returns the first position found, or where the
// caller must go on one by one (fewer than four code points left) with `found` false.
template <std::size_t N, bool kSingle>
std::size_t scan_blocks(const char32_t* data, std::size_t from, std::size_t to,
                        const CodeRange* ranges, bool& found) {
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  __m128i lows[N];
  __m128i spans[N];
  for (std::size_t r = 0; r < N; ++r) {
    lows[r] = _mm_set1_epi32(static_cast<int32_t>(ranges[r].low));
    spans[r] = _mm_set1_epi32(static_cast<int32_t>((ranges[r].high - ranges[r].low) ^ 0x80000000u));
  }
  // One bit per byte of the four code points that lie in the set.
  const auto inside = [&](std::size_t at) -> unsigned {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    if constexpr (kSingle) {
      __m128i hit = _mm_cmpeq_epi32(block, lows[0]);
      for (std::size_t r = 1; r < N; ++r) hit = _mm_or_si128(hit, _mm_cmpeq_epi32(block, lows[r]));
      return static_cast<unsigned>(_mm_movemask_epi8(hit));
    } else {
      __m128i outside = _mm_set1_epi32(-1);
      for (std::size_t r = 0; r < N; ++r) {
        const __m128i offset = _mm_xor_si128(_mm_sub_epi32(block, lows[r]), flip);
        outside = _mm_and_si128(outside, _mm_cmpgt_epi32(offset, spans[r]));
      }
      return ~static_cast<unsigned>(_mm_movemask_epi8(outside)) & 0xFFFFu;
    }
  };
  const auto position = [](std::size_t at, unsigned bits) {
    return at + static_cast<std::size_t>(std::countr_zero(bits)) / 4;
  };
  std::size_t i = from;
  for (; i + 8 <= to; i += 8) {
    const unsigned first = inside(i);
    const unsigned second = inside(i + 4);
    if ((first | second) != 0) {
      found = true;
      return first != 0 ? position(i, first) : position(i + 4, second);
    }
  }
  for (; i + 4 <= to; i += 4) {
    const unsigned bits = inside(i);
    if (bits != 0) {
      found = true;
      return position(i, bits);
    }
  }
  return i;
}

template <std::size_t N>
std::size_t scan_blocks(const char32_t* data, std::size_t from, std::size_t to,
                        const CodeRange* ranges, bool& found) {
  for (std::size_t r = 0; r < N; ++r) {
    if (ranges[r].low != ranges[r].high) {
      return scan_blocks<N, false>(data, from, to, ranges, found);
    }
  }
  return scan_blocks<N, true>(data, from, to, ranges, found);
}
#endif

}  // namespace

// Every line pays one scan per anchored rule and most of a text holds none of the characters, so
// four code points are tested at a time where the processor allows it.
std::size_t CodeRangeSet::find_in(std::u32string_view text, std::size_t from,
                                  std::size_t to) const {
  to = std::min(to, text.size());
  const char32_t* data = text.data();
  std::size_t i = from;
#ifdef VELMORA_PATTERN_SCAN_SSE2
  bool found = false;
  switch (count_) {
    case 1:
      i = scan_blocks<1>(data, i, to, ranges_.data(), found);
      break;
    case 2:
      i = scan_blocks<2>(data, i, to, ranges_.data(), found);
      break;
    case 3:
      i = scan_blocks<3>(data, i, to, ranges_.data(), found);
      break;
    case 4:
      i = scan_blocks<4>(data, i, to, ranges_.data(), found);
      break;
    case 5:
      i = scan_blocks<5>(data, i, to, ranges_.data(), found);
      break;
    default:
      break;
  }
  if (found) return i;
#endif
  for (; i < to; ++i) {
    if (contains(data[i])) return i;
  }
  return std::u32string_view::npos;
}

}  // namespace velmora
