// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

namespace velmora {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when it is not one, together
// with its code point. Follows the table of well-formed byte sequences of the Unicode standard,
// so overlong forms and surrogates are rejected.
struct Decoded {
  std::size_t length;
  char32_t code_point;
};

Decoded decode_one(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {1, b0};
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (i >= s.size()) return {0, static_cast<char32_t>(i)};  // incomplete: i bytes valid so far
    const unsigned char b = byte(i);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {0, static_cast<char32_t>(i)};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {n, cp};
}

// Number of bytes that make up the maximal bad subpart at the start of `s` (at least one).
std::size_t bad_subpart_length(std::string_view s) {
  const Decoded d = decode_one(s);
  // decode_one reports, in code_point, how many leading bytes were a valid prefix.
  return d.code_point == 0 ? 1 : d.code_point;
}

// Fast paths for the common cases of Chinese text, ASCII runs and well-formed three-byte
// sequences; everything else goes through decode_one. A word of eight bytes with no high bit set
// is eight ASCII characters.
bool eight_ascii(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ull) == 0;
}

// The code point of the three bytes at `p` when they are a well-formed sequence, else 0. Overlong
// forms decode below U+0800 and surrogates to U+D800..U+DFFF, so one range test rejects both; the
// tests are combined without branches, as this runs once per character of Chinese text.
inline char32_t three_byte(const unsigned char* p) {
  const unsigned b0 = p[0], b1 = p[1], b2 = p[2];
  const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
  const bool shape = ((b0 & 0xF0) == 0xE0) & ((((b1 ^ 0x80) | (b2 ^ 0x80)) & 0xC0) == 0);
  const bool range = (cp >= 0x800) & ((cp - 0xD800) >= 0x800);
  return (shape & range) != 0 ? cp : 0;
}

// Length of the well-formed prefix of `utf8`.
std::size_t valid_prefix(std::string_view utf8) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* p = begin;
  const auto* const end = p + utf8.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      while (end - p >= 8 && eight_ascii(p)) p += 8;
      continue;
    }
    if (end - p >= 3 && three_byte(p)) {
      p += 3;
      continue;
    }
    const Decoded d = decode_one(std::string_view(reinterpret_cast<const char*>(p), end - p));
    if (!d.length) break;
    p += d.length;
  }
  return static_cast<std::size_t>(p - begin);
}

}  // namespace

char32_t* decode_utf8_to(std::string_view utf8, char32_t* o) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  while (p < end) {
    if (*p < 0x80) {
      *o++ = *p++;
      while (end - p >= 8 && eight_ascii(p)) {
        for (int i = 0; i < 8; ++i) o[i] = p[i];
        o += 8;
        p += 8;
      }
      continue;
    }
    // A run of three-byte sequences, each tested in one word of four bytes (the fourth is the
    // next sequence's, read and ignored).
    if constexpr (std::endian::native == std::endian::little) {
      // Two at a time while eight bytes are left, then one at a time.
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if ((w & 0x0000C0C0F0C0C0F0ull) != 0x00008080E08080E0ull) break;
        const char32_t first = ((w & 0x0Fu) << 12) | ((w >> 2) & 0xFC0u) | ((w >> 16) & 0x3Fu);
        const char32_t second = ((w >> 12) & 0xF000u) | ((w >> 26) & 0xFC0u) | ((w >> 40) & 0x3Fu);
        if ((first < 0x800) | (first - 0xD800 < 0x800) | (second < 0x800) |
            (second - 0xD800 < 0x800)) {
          break;
        }
        o[0] = first;
        o[1] = second;
        o += 2;
        p += 6;
      }
      while (end - p >= 4) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        if ((w & 0x00C0C0F0u) != 0x008080E0u) break;
        const char32_t cp = ((w & 0x0Fu) << 12) | ((w >> 2) & 0xFC0u) | ((w >> 16) & 0x3Fu);
        if ((cp < 0x800) | (cp - 0xD800 < 0x800)) break;
        *o++ = cp;
        p += 3;
      }
      if (p == end || *p < 0x80) continue;
    }
    if (end - p >= 3) {
      if (const char32_t cp = three_byte(p)) {
        *o++ = cp;
        p += 3;
        continue;
      }
    }
    const std::string_view rest(reinterpret_cast<const char*>(p), end - p);
    const Decoded d = decode_one(rest);
    if (d.length) {
      *o++ = d.code_point;
      p += d.length;
    } else {
      *o++ = kReplacementChar;
      p += bad_subpart_length(rest);
    }
  }
  return o;
}

namespace {

// Long texts are decoded in slices of at most this many bytes.
constexpr std::size_t kSlice = 16 * 1024;

// How much of `bytes` to decode next on its own: all of it, or at most `limit` bytes ending before
// a lead byte, which never belongs to the sequence before it, so that the slices decode as the
// whole does.
std::size_t next_slice(std::string_view bytes, std::size_t limit = kSlice) {
  if (bytes.size() <= limit) return bytes.size();
  std::size_t cut = limit;
  for (int back = 0; back < 3 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80; ++back) {
    --cut;
  }
  return cut;
}

}  // namespace

std::u32string utf8_to_u32(std::string_view utf8) {
  if (utf8.size() > kSlice) {
    std::u32string out;
    append_utf8_decoded(out, utf8);
    return out;
  }
  std::u32string out(utf8.size(), U'\0');
  out.resize(static_cast<std::size_t>(decode_utf8_to(utf8, out.data()) - out.data()));
  return out;
}

void append_utf8_decoded(std::u32string& out, std::string_view utf8) {
  if (utf8.size() <= kSlice) {
    const std::size_t at = out.size();
    out.resize(at + utf8.size());
    out.resize(static_cast<std::size_t>(decode_utf8_to(utf8, out.data() + at) - out.data()));
    return;
  }
  // Room for the most it can take; what is never written to is never touched either.
  out.reserve(out.size() + utf8.size());
  const auto decoded = std::make_unique_for_overwrite<char32_t[]>(kSlice);
  while (!utf8.empty()) {
    const std::size_t slice = next_slice(utf8);
    const char32_t* end = decode_utf8_to(utf8.substr(0, slice), decoded.get());
    out.append(decoded.get(), static_cast<std::size_t>(end - decoded.get()));
    utf8.remove_prefix(slice);
  }
}

bool is_blank_utf8(std::string_view utf8) {
  char32_t decoded[256];
  while (!utf8.empty()) {
    const std::size_t slice = next_slice(utf8, std::size(decoded));
    const char32_t* end = decode_utf8_to(utf8.substr(0, slice), decoded);
    if (!std::all_of(std::cbegin(decoded), end, is_whitespace)) return false;
    utf8.remove_prefix(slice);
  }
  return true;
}

std::optional<std::u32string> utf8_to_u32_strict(std::string_view utf8) {
  if (valid_prefix(utf8) != utf8.size()) return std::nullopt;
  return utf8_to_u32(utf8);
}

bool is_valid_utf8(std::string_view utf8) { return valid_prefix(utf8) == utf8.size(); }

char* encode_utf8_to(std::u32string_view text, char* p) {
  for (char32_t c : text) {
    // The common case first: a three-byte form outside the surrogates.
    if ((c - 0x800 < 0xD800 - 0x800) | (c - 0xE000 < 0x10000 - 0xE000)) {
      if constexpr (std::endian::native == std::endian::little) {
        // One store of four bytes, the last overwritten by what follows: there is room for four
        // bytes per code point, so it never passes the end.
        const std::uint32_t w =
            0x008080E0u | (c >> 12) | (((c >> 6) & 0x3Fu) << 8) | ((c & 0x3Fu) << 16);
        std::memcpy(p, &w, sizeof w);
      } else {
        p[0] = static_cast<char>(0xE0 | (c >> 12));
        p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[2] = static_cast<char>(0x80 | (c & 0x3F));
      }
      p += 3;
      continue;
    }
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      p[0] = static_cast<char>(0xC0 | (c >> 6));
      p[1] = static_cast<char>(0x80 | (c & 0x3F));
      p += 2;
      continue;
    }
    if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF) c = kReplacementChar;
    } else if (c <= 0x10FFFF) {
      p[0] = static_cast<char>(0xF0 | (c >> 18));
      p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      p[3] = static_cast<char>(0x80 | (c & 0x3F));
      p += 4;
      continue;
    } else {
      c = kReplacementChar;
    }
    p[0] = static_cast<char>(0xE0 | (c >> 12));
    p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (c & 0x3F));
    p += 3;
  }
  return p;
}

char* encode_utf8_exact(std::u32string_view text, char* out) {
  if (text.empty()) return out;
  // encode_utf8_to may store a byte past a character, over the one that follows: the last
  // character is written on its own.
  out = encode_utf8_to(text.substr(0, text.size() - 1), out);
  char last[4];
  const auto size =
      static_cast<std::size_t>(encode_utf8_to(text.substr(text.size() - 1), last) - last);
  std::memcpy(out, last, size);
  return out + size;
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes,
             static_cast<std::size_t>(encode_utf8_to(std::u32string_view(&c, 1), bytes) - bytes));
}

std::size_t utf8_size(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  return c >= 0x10000 && c <= 0x10FFFF ? 4 : 3;  // U+FFFD in place of what is no character
}

std::string u32_to_utf8(std::u32string_view text) {
  // A long text is sized exactly first, rather than held at four bytes a character.
  constexpr std::size_t kLong = 64 * 1024;
  if (text.size() > kLong) {
    std::size_t size = 0;
    for (const char32_t c : text) size += utf8_size(c);
    std::string out(size, '\0');
    encode_utf8_exact(text, out.data());
    return out;
  }
  std::string out(text.size() * 4, '\0');
  out.resize(static_cast<std::size_t>(encode_utf8_to(text, out.data()) - out.data()));
  return out;
}

std::u32string_view trim(std::u32string_view text) {
  while (!text.empty() && is_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank(std::u32string_view text) { return trim(text).empty(); }

std::string english_list(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace velmora
