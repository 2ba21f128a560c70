// SPDX-License-Identifier: AGPL-3.0-or-later
// What thorough mode reads of a part beyond the body's own paragraphs and table cells, and where
// each text counts.
#include "documents/docx/docx_story.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/docx/docx_document.h"
#include "documents/docx/docx_xml_part.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using test::u32;
using test::u8;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Declares each prefix that the cases use, so their fragments parse with namespaces. It leaves the
// document and body elements open, and kTail must follow to close them.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:body>";
constexpr std::string_view kTail = "<w:sectPr/></w:body></w:document>";

// The text goes in without escaping, so it must not hold an ampersand or an opening angle bracket.
std::string p(std::string_view text) {
  return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}
// Takes markup rather than text, so calls can be nested: a cell within the content of another cell
// makes the nested table case.
std::string cell(std::string_view content) {
  return "<w:tbl><w:tr><w:tc>" + std::string(content) + "</w:tc></w:tr></w:tbl>";
}
// Writes the same content twice, once as the DrawingML choice and once as the VML fallback. That
// is why one text box is expected to be seen two times.
std::string text_box(std::string_view text) {
  const std::string content = "<w:txbxContent>" + p(text) + "</w:txbxContent>";
  return "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx>" +
         content + "</wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>" +
         content +
         "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
}

// One call of the rewrite callback: the place it was given and the text as UTF-8. The matchers
// compare these with the defaulted equality.
struct Seen {
  DocxPlace place;
  std::string text;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages, so it has to
// stay in the namespace of Seen.
void PrintTo(const Seen& seen, std::ostream* os) {
  *os << std::string(docx_place_name(seen.place)) << ": " << seen.text;
}

TEST(DocxStory, MainPartCountsEachParagraphByWhatHoldsItAndLeavesTheBodyAlone) {
  const struct {
    const char* name;
    std::string body;
    // The calls expected, in order. The list is empty where all text sits in the body's own
    // paragraphs and cells. Where holders are nested, one place is reported: a table inside a text
    // box counts as the text box, and a control inside a cell as the control.
    std::vector<Seen> seen;
  } cases[] = {
      {"body paragraphs and cells", p("正文") + cell(p("单元格")), {}},
      {"nested table", cell(p("外层") + cell(p("内层"))), {{DocxPlace::kNestedTables, "内层"}}},
      {"block-level content control",
       "<w:sdt><w:sdtPr/><w:sdtContent>" + p("控件") + "</w:sdtContent></w:sdt>",
       {{DocxPlace::kContentControls, "控件"}}},
      {"control in a cell",
       cell("<w:sdt><w:sdtContent>" + p("格内控件") + "</w:sdtContent></w:sdt>"),
       {{DocxPlace::kContentControls, "格内控件"}}},
      {"row-level content control",
       "<w:tbl><w:sdt><w:sdtContent><w:tr><w:tc>" + p("行控件") +
           "</w:tc></w:tr></w:sdtContent></w:sdt></w:tbl>",
       {{DocxPlace::kContentControls, "行控件"}}},
      {"text box in both forms",
       text_box("框内"),
       {{DocxPlace::kTextBoxes, "框内"}, {DocxPlace::kTextBoxes, "框内"}}},
      {"table in a text box",
       "<w:p><w:r><w:drawing><wps:txbx><w:txbxContent>" + cell(p("框中表")) +
           "</w:txbxContent></wps:txbx></w:drawing></w:r></w:p>",
       {{DocxPlace::kTextBoxes, "框中表"}}},
      {"custom XML",
       "<w:customXml w:element=\"x\">" + p("其他") + "</w:customXml>",
       {{DocxPlace::kOtherParagraphs, "其他"}}},
      {"tracked change author",
       "<w:p><w:ins w:id=\"1\" w:author=\"王五\"><w:r><w:t>新增</w:t></w:r></w:ins></w:p>",
       {{DocxPlace::kAuthors, "王五"}}},
  };
  for (const auto& c : cases) {
    DocxDocument document(std::string(kHead) + c.body + std::string(kTail), "t.docx");
    std::vector<Seen> seen;
    // Returns the text as it came, with no spans, so the case depends only on which texts are
    // offered and under which place.
    document.rewrite_beyond_body([&](DocxPlace place, std::u32string_view text) {
      seen.push_back({place, u8(text)});
      return MaskedText{std::u32string(text), {}};
    });
    // Order and length both count, so a body text reported by mistake fails the case too. In the
    // nested table case 外层 must not appear, only 内层.
    EXPECT_THAT(seen, ElementsAreArray(c.seen)) << c.name;
  }
}

TEST(DocxStory, OtherPartsCountAsTheirPlaceAndGetTheirTextAndAuthorsBack) {
  const std::string xml =
      "<w:comments xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:comment w:id=\"0\" w:author=\"张三\" w:initials=\"ZS\">" +
      p("电话 13812345678") + "</w:comment></w:comments>";
  DocxXmlPart part(xml, "word/comments.xml", "t.docx");
  const DocxWordNames w(part.root());
  std::vector<Seen> seen;
  // The place passed here is what the part's ordinary paragraphs count as; author attributes are
  // still reported as kAuthors.
  DocxStory(w, part.root(), DocxPlace::kComments)
      .rewrite(
          [&](DocxPlace place, std::u32string_view text) {
            seen.push_back({place, u8(text)});
            const std::u32string masked =
                place == DocxPlace::kAuthors ? u32("***") : u32("电话 138******78");
            // One span covers the whole text. For the paragraph it runs from 0 to 14 and its
            // replacement also has 14 characters; for 张三 it runs from 0 to 2 and the replacement
            // has three, so lengths may differ.
            return MaskedText{masked, {{0, text.size(), masked, "test"}}};
          },
          nullptr);
  // The comment's paragraph is reported before its author and initials, although the attributes
  // come first in the XML.
  EXPECT_THAT(seen, ElementsAreArray(std::vector<Seen>{{DocxPlace::kComments, "电话 13812345678"},
                                                       {DocxPlace::kAuthors, "张三"},
                                                       {DocxPlace::kAuthors, "ZS"}}));
  // Read only after the rewrite, since the masked texts are written back into this same part.
  const std::string out = part.xml();
  EXPECT_THAT(out, HasSubstr("w:author=\"***\" w:initials=\"***\""));
  EXPECT_THAT(out, HasSubstr("<w:t>电话 138******78</w:t>"));
  EXPECT_THAT(out, Not(HasSubstr("13812345678")));
}

}  // namespace
}  // namespace velmora
