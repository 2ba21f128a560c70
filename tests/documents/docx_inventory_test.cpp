// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_inventory.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmora {
namespace {

using test::u8;

// The role comes from the path alone; no part is opened. The directory counts as much as the file
// name: word/glossary/document.xml is a story, but word/glossary/styles.xml is markup. Close names
// can differ too: customXml/item1.xml holds bound data while customXml/itemProps1.xml is plain. A
// name that fits nothing gets kUnknown, inside word/ or out of it.
TEST(DocxInventory, KnowsEachPartByItsName) {
  const struct {
    const char* name;
    DocxPartRole role;
  } cases[] = {
      {"word/document.xml", DocxPartRole::kStory},
      {"word/document22.xml", DocxPartRole::kStory},
      {"word/header3.xml", DocxPartRole::kStory},
      {"word/glossary/document.xml", DocxPartRole::kStory},
      {"word/glossary/styles.xml", DocxPartRole::kMarkup},
      {"word/charts/chart1.xml", DocxPartRole::kMarkup},
      {"word/charts/colors1.xml", DocxPartRole::kPlain},
      {"word/diagrams/data1.xml", DocxPartRole::kMarkup},
      {"customXml/item1.xml", DocxPartRole::kBoundData},
      {"customXml/itemProps1.xml", DocxPartRole::kPlain},
      {"word/_rels/document.xml.rels", DocxPartRole::kRelationships},
      {"docProps/thumbnail.jpeg", DocxPartRole::kThumbnail},
      {"docProps/app.xml", DocxPartRole::kProperties},
      {"word/embeddings/oleObject1.bin", DocxPartRole::kEmbedded},
      {"word/afchunk.mht", DocxPartRole::kEmbedded},
      {"word/media/image1.png", DocxPartRole::kPlain},
      {"word/unknown.xml", DocxPartRole::kUnknown},
      {"notes.txt", DocxPartRole::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(docx_part_role(c.name), c.role) << c.name;
}

// Lookups take the element and attribute names without a namespace prefix, and an empty attribute
// name asks about the element's own text, as with "t".
TEST(DocxInventory, FindsRowsByLocalNamesAndAnyElementForSomeAttributes) {
  // This has to be an ASSERT, since the next line dereferences the row.
  ASSERT_NE(docx_inventory_find("docPr", "descr"), nullptr);
  EXPECT_EQ(docx_inventory_find("docPr", "descr")->action, DocxAction::kMask);
  EXPECT_EQ(docx_inventory_find("rect", "alt")->place, DocxPlace::kAlternativeText);
  EXPECT_EQ(docx_inventory_find("comment", "author")->action, DocxAction::kAnonymise);
  EXPECT_EQ(docx_inventory_find("docVar", "val")->action, DocxAction::kRemove);
  EXPECT_EQ(docx_inventory_find("bookmarkStart", "name")->action, DocxAction::kReport);
  EXPECT_EQ(docx_inventory_find("t", "")->action, DocxAction::kParagraph);
  // A null row is the normal answer both for an attribute without a row and for an element without
  // one, so a caller has to test the pointer before using it.
  EXPECT_EQ(docx_inventory_find("p", "rsidR"), nullptr);
  EXPECT_EQ(docx_inventory_find("unknownThing", ""), nullptr);
}

// A scan of a story: what it counts where, and that it changes nothing.
TEST(DocxInventory, AScanCountsEveryPlaceAndChangesNothing) {
  // Five texts stand in this paragraph, one for each way a text can go: a tooltip, an ordinary
  // run, a phonetic guide, an equation and an element the inventory has no row for.
  const std::string xml =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\"><w:body><w:p>"
      "<w:hyperlink w:tooltip=\"a\"><w:r><w:t>read</w:t></w:r></w:hyperlink>"
      "<w:r><w:ruby><w:rt><w:r><w:t>guide</w:t></w:r></w:rt></w:ruby></w:r>"
      "<m:oMath><m:r><m:t>x</m:t></m:r></m:oMath><w:r><w:strange>?</w:strange></w:r>"
      "</w:p></w:body></w:document>";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  std::vector<std::string> masked;
  std::size_t unread = 0;
  DocxInventoryActions act;
  // Handing back the same text with an empty list of replacements makes this a scan. Because
  // nothing differs, apply_docx_inventory must return false below.
  act.mask = [&](DocxPlace place, std::u32string_view text) {
    masked.push_back(std::string(docx_place_name(place)) + ": " + u8(text));
    return MaskedText{std::u32string(text), {}};
  };
  act.report = [](DocxPlace, std::u32string_view) {};
  act.found = [](DocxPlace) {};
  act.unread = [&] { ++unread; };
  EXPECT_FALSE(apply_docx_inventory(doc.document_element(), DocxPartRole::kStory, act));
  // The order is that of the document. "read" is missing on purpose: it is ordinary run text,
  // whose row says kParagraph, so it never reaches the mask callback.
  EXPECT_EQ(masked, (std::vector<std::string>{"link targets and tooltips: a",
                                              "the phonetic guides: guide", "the equations: x"}));
  // The one unread text is the "?" in w:strange.
  EXPECT_EQ(unread, 1u);
}

// w:name is a form field's name only inside w:ffData: a style's or a list's name is looked at as
// any value the inventory does not know (plain English style names are no finding).
TEST(DocxInventory, OnlyAFormFieldsNameIsReportedAsOne) {
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  // The first case has w:name under w:ffData and expects a report. The other two have it under
  // w:style and differ only in the value: the English name gives no finding, the Chinese one comes
  // out as unknown.
  const struct {
    std::string xml;
    DocxPartRole role;
    std::vector<std::string> reported;
    std::vector<std::string> unknown;
  } cases[] = {
      {"<w:document " + w +
           "><w:body><w:p><w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData>"
           "<w:name w:val=\"张三\"/></w:ffData></w:fldChar></w:r></w:p></w:body></w:document>",
       DocxPartRole::kStory,
       {"form fields, content-control names and bookmarks: 张三"},
       {}},
      {"<w:styles " + w +
           "><w:style w:styleId=\"PreformattedText\"><w:name "
           "w:val=\"Preformatted Text\"/></w:style></w:styles>",
       DocxPartRole::kPlain,
       {},
       {}},
      {"<w:styles " + w +
           "><w:style w:styleId=\"a\"><w:name w:val=\"张三的样式\"/></w:style>"
           "</w:styles>",
       DocxPartRole::kPlain,
       {},
       {"张三的样式"}},
  };
  for (const auto& c : cases) {
    // The document and both lists are new for each case, so findings of one case cannot show up in
    // the next.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(c.xml.c_str()));
    std::vector<std::string> reported, unknown;
    DocxInventoryActions act;
    act.mask = [](DocxPlace, std::u32string_view text) {
      return MaskedText{std::u32string(text), {}};
    };
    act.report = [&](DocxPlace place, std::u32string_view text) {
      reported.push_back(std::string(docx_place_name(place)) + ": " + u8(text));
    };
    act.found = [](DocxPlace) {};
    act.unread = [] {};
    // Unlike the other callbacks, this one gets no place and its value is UTF-8. It receives a
    // view, so the value is copied into a string to be compared after the scan.
    act.unknown_attribute = [&](std::string_view value) { unknown.emplace_back(value); };
    apply_docx_inventory(doc.document_element(), c.role, act);
    EXPECT_EQ(reported, c.reported) << c.xml;
    EXPECT_EQ(unknown, c.unknown) << c.xml;
  }
}

}  // namespace
}  // namespace velmora
