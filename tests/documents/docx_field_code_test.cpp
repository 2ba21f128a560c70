// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_field_code.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/test_support.h"

namespace velmora {
namespace {

using test::u32;
using test::u8;

// Brackets what it is given, to show which parts of a code are masked.
MaskedText bracket(std::u32string_view text) {
  const std::u32string out = U"[" + std::u32string(text) + U"]";
  return {out, {{0, text.size(), out, "test"}}};
}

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
      {" MERGEFIELD 姓名 \\b 前 ", true, " MERGEFIELD 姓名 \\b [前] "},
      {" = 13812345678 ", true, " = [13812345678] "},
      {" INCLUDETEXT \"C:\\\\a \\\"b\\\"\" ", true, " INCLUDETEXT \"[C:\\\\a \\\"b\\\"]\" "},
      {" HYPERLINK \"unterminated", true, " HYPERLINK \"[unterminated]"},
      {"13812345678 \\h", false, "[13812345678] \\h"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u8(mask_field_code(u32(c.code), c.starts_with_type, bracket).text), c.masked)
        << c.code;
  }
}

// A masked bookmark or property name leaves the field pointing at nothing, and readers then show
// an error in its place; what the field shows, and the text its switches carry, are still masked.
TEST(DocxFieldCode, LeavesTheNamesFieldsReferToAlone) {
  const struct {
    const char* code;
    const char* masked;
  } cases[] = {
      {" REF _Ref96488921 \\h ", " REF _Ref96488921 \\h "},
      {" PAGEREF _Toc12345678 \\h ", " PAGEREF _Toc12345678 \\h "},
      {" NOTEREF _Ref1 \\f \\h ", " NOTEREF _Ref1 \\f \\h "},
      {" DOCPROPERTY caAQN_N_Negociacion \\* MERGEFORMAT ",
       " DOCPROPERTY caAQN_N_Negociacion \\* MERGEFORMAT "},
      {" DOCPROPERTY \"Company\" ", " DOCPROPERTY \"Company\" "},
      {" docvariable 张三 ", " docvariable 张三 "},
      {" MERGEFIELD 姓名 \\b \"电话 \" \\f 13812345678 ",
       " MERGEFIELD 姓名 \\b \"[电话 ]\" \\f [13812345678] "},
      {" SEQ Figure \\* ARABIC ", " SEQ Figure \\* ARABIC "},
      {" STYLEREF \"Heading 1\" \\l ", " STYLEREF \"Heading 1\" \\l "},
      {" LISTNUM NumberDefault \\l 3 ", " LISTNUM NumberDefault \\l [3] "},
      // Only the first argument is a name; a second is text like any other.
      {" REF _Ref1 13812345678 ", " REF _Ref1 [13812345678] "},
      // A name after a switch is not known to be one; it is masked, as it always was.
      {" REF \\h _Ref1 ", " REF \\h [_Ref1] "},
      {" HYPERLINK \"http://example.cn/张三\" \\o \"张三\" ",
       " HYPERLINK \"[http://example.cn/张三]\" \\o \"[张三]\" "},
      {" INCLUDETEXT \"张三.docx\" ", " INCLUDETEXT \"[张三.docx]\" "},
      // What stands where the type should is masked unless it is a type's word.
      {" 13812345678 \\h ", " [13812345678] \\h "},
      {" \"张三\" ", " \"[张三]\" "},
      // The rest of a code begun in an earlier paragraph has no known type.
      {"_Ref1 \\h", "[_Ref1] \\h"},
  };
  for (const auto& c : cases) {
    const bool starts_with_type = std::string_view(c.code).substr(0, 1) == " ";
    EXPECT_EQ(u8(mask_field_code(u32(c.code), starts_with_type, bracket).text), c.masked) << c.code;
  }
}

}  // namespace
}  // namespace velmora
