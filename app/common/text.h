// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Engine text is UTF-32: one element is one code point, so every offset and length is an index.

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Decodes UTF-8; every invalid or incomplete sequence becomes U+FFFD (one per maximal bad subpart).
std::u32string utf8_to_u32(std::string_view utf8);

// Decodes UTF-8 strictly; nullopt when the bytes are not well-formed UTF-8 (surrogates and
// overlong forms included).
std::optional<std::u32string> utf8_to_u32_strict(std::string_view utf8);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view utf8);

// Decodes `utf8` as utf8_to_u32 does into `out`, which must have room for utf8.size() code
// points; returns the end of what was written.
char32_t* decode_utf8_to(std::string_view utf8, char32_t* out);

// Appends `utf8` decoded as utf8_to_u32 does. A long text is decoded a slice at a time straight
// onto `out`, so that it is never held at four bytes a byte on the way.
void append_utf8_decoded(std::u32string& out, std::string_view utf8);

// True when the UTF-8 text holds whitespace only (see is_whitespace); it is read no further
// than its first other character.
bool is_blank_utf8(std::string_view utf8);

// Encodes UTF-32 as UTF-8; surrogates and values above U+10FFFF are written as U+FFFD.
std::string u32_to_utf8(std::u32string_view text);
// The bytes u32_to_utf8 writes for `c`.
std::size_t utf8_size(char32_t c);
void append_utf8(std::string& out, char32_t c);

// Encodes `text` as u32_to_utf8 does into `out`, which must have room for 4 * text.size() bytes;
// returns the end of what was written.
char* encode_utf8_to(std::u32string_view text, char* out);
// The same into `out`, which needs room for just the bytes the text takes (see utf8_size).
char* encode_utf8_exact(std::u32string_view text, char* out);

// The 29 whitespace characters: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not U+180E, U+200B or U+FEFF.
constexpr bool is_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The text without the whitespace at both of its ends.
std::u32string_view trim(std::u32string_view text);

// True when nothing is left of the text after trimming.
bool is_blank(std::u32string_view text);

// Items as an English list for messages: "A", "A and B", "A, B and C".
std::string english_list(const std::vector<std::string>& items);

}  // namespace velmora
