// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_embedded.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace velmora {
namespace {

// Every digit becomes "#": enough to see which pieces were handed to the masking.
std::u32string hide_digits(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) {
    if (c >= U'0' && c <= U'9') c = U'#';
  }
  return out;
}

TEST(DocxEmbedded, HtmlChunksHaveTheTextAReaderShowsMaskedAndTheirSyntaxKept) {
  const struct {
    const char* html;
    const char* masked;
  } cases[] = {
      {"<p class=\"a1\">电话 138</p>", "<p class=\"a1\">电话 ###</p>"},
      {"<p>1 &lt; 2</p>", "<p># &lt; #</p>"},
      {"<STYLE>p{margin:0 0 12pt}</STYLE><p>3</p>", "<STYLE>p{margin:0 0 12pt}</STYLE><p>#</p>"},
      {"<script>var a=1;</script>5", "<script>var a=1;</script>#"},
      {"<!--[if gte mso 9]><xml>7</xml><![endif]-->8",
       "<!--[if gte mso 9]><xml>7</xml><![endif]-->#"},
      {"9<p", "#<p"},  // a tag left open at the end is kept as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_html_text(c.html, hide_digits), c.masked) << c.html;
  }
}

}  // namespace
}  // namespace velmora
