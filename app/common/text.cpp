#include "common/text.h"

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

}  // namespace

std::u32string utf8_to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Decoded d = decode_one(utf8);
    if (d.length) {
      out.push_back(d.code_point);
      utf8.remove_prefix(d.length);
    } else {
      out.push_back(kReplacementChar);
      utf8.remove_prefix(bad_subpart_length(utf8));
    }
  }
  return out;
}

std::optional<std::u32string> utf8_to_u32_strict(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Decoded d = decode_one(utf8);
    if (!d.length) return std::nullopt;
    out.push_back(d.code_point);
    utf8.remove_prefix(d.length);
  }
  return out;
}

bool is_valid_utf8(std::string_view utf8) {
  while (!utf8.empty()) {
    const Decoded d = decode_one(utf8);
    if (!d.length) return false;
    utf8.remove_prefix(d.length);
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string u32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::u32string_view trim(std::u32string_view text) {
  while (!text.empty() && is_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank(std::u32string_view text) { return trim(text).empty(); }

}  // namespace velmora
