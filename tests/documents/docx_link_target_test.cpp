// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_link_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora {
namespace {

std::u32string replace_all(std::u32string text, std::u32string_view from, std::u32string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::u32string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Stands in for the masking pipeline: a phone number, an address, a name and a word that
// happens to be a scheme.
std::u32string mask(std::u32string text) {
  text = replace_all(text, U"13812345678", U"138******78");
  text = replace_all(text, U"zhang@example.com", U"z***@example***");
  text = replace_all(text, U"张三", U"某 \"某\"");
  return replace_all(text, U"mailto", U"******");
}

TEST(DocxLinkTarget, MasksWhatFollowsTheSchemeAndStaysAValidUri) {
  const struct {
    const char* target;
    std::optional<std::string> masked;
  } cases[] = {
      {"mailto:zhang@example.com", "mailto:z***@example***"},
      {"tel:13812345678", "tel:138******78"},
      {"https://example.com/a%2Fb?tel=13812345678", "https://example.com/a%2Fb?tel=138******78"},
      // A name in a URI is escaped: it is found decoded and its replacement escaped again.
      {"http://example.cn/%E5%BC%A0%E4%B8%89", "http://example.cn/%E6%9F%90%20%22%E6%9F%90%22"},
      {"http://example.cn/张三/100%", "http://example.cn/%E6%9F%90%20%22%E6%9F%90%22/100%25"},
      {"https://example.com/", std::nullopt},
      {"mailto:someone@example.org", std::nullopt},  // the scheme itself is never masked
      {"relative/13812345678.html", "relative/138******78.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_link_target(c.target, mask), c.masked) << c.target;
  }
}

}  // namespace
}  // namespace velmora
