#include "documents/docx/docx_field_code.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace velmora {
namespace {

using test::u32;
using test::u8;

// Brackets what it is given, to show which parts of a code are masked.
std::u32string bracket(std::u32string text) { return U"[" + text + U"]"; }

TEST(DocxFieldCode, MasksTheArgumentsButNotTheFieldsSyntax) {
  const struct {
    const char* code;
    bool starts_with_type;
    const char* masked;
  } cases[] = {
      {" HYPERLINK \"mailto:a@b.cn\" \\o \"提示\" ", true,
       " HYPERLINK \"[mailto:a@b.cn]\" \\o \"[提示]\" "},
      {" PAGE \\* MERGEFORMAT ", true, " PAGE \\* MERGEFORMAT "},
      {" DATE \\@ \"yyyy-MM-dd\" \\* MERGEFORMAT ", true,
       " DATE \\@ \"yyyy-MM-dd\" \\* MERGEFORMAT "},
      {" MERGEFIELD 姓名 \\b 前 ", true, " MERGEFIELD [姓名] \\b [前] "},
      {" = 13812345678 ", true, " = [13812345678] "},
      {" INCLUDETEXT \"C:\\\\a \\\"b\\\"\" ", true, " INCLUDETEXT \"[C:\\\\a \\\"b\\\"]\" "},
      {" HYPERLINK \"unterminated", true, " HYPERLINK \"[unterminated]"},
      {"13812345678 \\h", false, "[13812345678] \\h"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u8(mask_field_code(u32(c.code), c.starts_with_type, bracket)), c.masked) << c.code;
  }
}

}  // namespace
}  // namespace velmora
