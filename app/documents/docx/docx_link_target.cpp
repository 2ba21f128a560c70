// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_link_target.h"

#include <cstring>

#include "common/text.h"

namespace velmora {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_escape(std::u32string_view text, std::size_t at) {
  const auto hex = [&](std::size_t i) {
    return i < text.size() && text[i] < 0x80 && hex_value(static_cast<char>(text[i])) >= 0;
  };
  return text[at] == U'%' && hex(at + 1) && hex(at + 2);
}

// Unreserved and reserved characters of a URI; everything else is escaped.
bool uri_allows(char32_t c) {
  if (c >= 0x80) return false;
  const char a = static_cast<char>(c);
  return (a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z') || (a >= '0' && a <= '9') ||
         (a != '\0' && std::strchr("-._~:/?#[]@!$&'()*+,;=", a) != nullptr);
}

// `text` as a URI. `decoded`: the text had its escapes decoded, so every "%" is a character.
std::string encode(std::u32string_view text, bool decoded) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (uri_allows(c) || (!decoded && is_escape(text, i))) {
      out += static_cast<char>(c);
      continue;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (const unsigned char b : bytes) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// The length of the scheme and its colon at the start of `target`, 0 when there is none.
std::size_t scheme_length(std::string_view target) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (target.empty() || !letter(target[0])) return 0;
  for (std::size_t i = 1; i < target.size(); ++i) {
    const char c = target[i];
    if (c == ':') return i + 1;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> mask_link_target(
    std::string_view target, const std::function<std::u32string(std::u32string)>& mask) {
  // The scheme is never personal data, and masking it would leave no valid URI.
  const std::size_t scheme = scheme_length(target);
  const std::string_view rest = target.substr(scheme);
  const std::string head(target.substr(0, scheme));
  const std::u32string text = utf8_to_u32(rest);
  const std::u32string masked = mask(text);
  // An address may be written with escapes (a name in Chinese always is, in a URI): the decoded
  // form is what the rules must see. The target as written is kept, escapes and all, where
  // masking it gives the same.
  const std::string decoded = percent_decoded(rest);
  if (decoded != rest && is_valid_utf8(decoded)) {
    const std::u32string decoded_text = utf8_to_u32(decoded);
    const std::u32string decoded_masked = mask(decoded_text);
    if (decoded_masked != decoded_text &&
        percent_decoded(u32_to_utf8(masked)) != u32_to_utf8(decoded_masked)) {
      return head + encode(decoded_masked, true);
    }
  }
  if (masked == text) return std::nullopt;
  return head + encode(masked, false);
}

}  // namespace velmora
