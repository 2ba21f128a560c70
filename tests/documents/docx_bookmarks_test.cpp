// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_bookmarks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <sstream>
#include <string>

#include "common/text.h"

namespace velmora {
namespace {

constexpr const char* kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string body(const std::string& inner) {
  return std::string("<w:document ") + kW + "><w:body><w:p>" + inner +
         "</w:p></w:body></w:document>";
}

std::string inner_of(const pugi::xml_document& doc) {
  std::ostringstream out;
  for (pugi::xml_node n = doc.child("w:document").child("w:body").child("w:p").first_child(); n;
       n = n.next_sibling()) {
    n.print(out, "", pugi::format_raw);
  }
  return out.str();
}

// Names with a digit in them hold something to hide, for these tests.
bool has_digit(std::u32string_view name) {
  return name.find_first_of(U"0123456789") != std::u32string_view::npos;
}

TEST(DocxBookmarks, RenamesEachHiddenNameWithItsReferencesAcrossParts) {
  const struct {
    std::string main;
    std::string header;
    std::string main_after;
    std::string header_after;
  } cases[] = {
      // A name split over two runs.
      {"<w:bookmarkStart w:id=\"1\" w:name=\"Zhang7\"/><w:r><w:fldChar w:fldCharType=\"begin\"/>"
       "</w:r><w:r><w:instrText>REF Zh</w:instrText></w:r><w:r><w:instrText>ang7 \\h</w:instrText>"
       "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>",
       "",
       "<w:bookmarkStart w:id=\"1\" w:name=\"书签1\"/><w:r><w:fldChar w:fldCharType=\"begin\"/>"
       "</w:r><w:r><w:instrText xml:space=\"preserve\">REF "
       "书签1</w:instrText></w:r><w:r><w:instrText "
       "xml:space=\"preserve\"> \\h</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/>"
       "</w:r>",
       ""},
      // A reference to no bookmark at all keeps no name to hide either.
      {"<w:fldSimple w:instr=\"PAGEREF 李四9 \\h\"/>", "",
       "<w:fldSimple w:instr=\"PAGEREF 书签1 \\h\"/>", ""},
      // A reference in another part, in another letter case, and a bare bookmark field.
      {"<w:bookmarkStart w:id=\"1\" w:name=\"Zhang7\"/>",
       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> zhang7 </w:instrText>"
       "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>",
       "<w:bookmarkStart w:id=\"1\" w:name=\"书签1\"/>",
       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">"
       " 书签1 </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"},
      // A field nested in another's instruction keeps apart from it.
      {"<w:bookmarkStart w:id=\"1\" w:name=\"_Ref12\"/><w:r><w:fldChar w:fldCharType=\"begin\"/>"
       "</w:r><w:r><w:instrText>IF </w:instrText></w:r><w:r><w:fldChar "
       "w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>REF _Ref12</w:instrText></w:r><w:r>"
       "<w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:instrText> = 1 \"_ref12\"</w:instrText>"
       "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>",
       "",
       "<w:bookmarkStart w:id=\"1\" w:name=\"_书签1\"/><w:r><w:fldChar w:fldCharType=\"begin\"/>"
       "</w:r><w:r><w:instrText>IF </w:instrText></w:r><w:r><w:fldChar "
       "w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">REF _书签1"
       "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:instrText "
       "xml:space=\"preserve\"> = 1 \"_书签1\"</w:instrText></w:r><w:r><w:fldChar "
       "w:fldCharType=\"end\"/></w:r>",
       ""},
      // The new name does not take one the document already has; other names stay.
      {"<w:bookmarkStart w:id=\"1\" w:name=\"书签1\"/><w:bookmarkStart w:id=\"2\" w:name=\"a9\"/>"
       "<w:bookmarkStart w:id=\"3\" w:name=\"_GoBack\"/><w:hyperlink w:anchor=\"A9\"/>",
       "<w:fldSimple w:instr=\"PAGEREF a9 \\h\"/>",
       "<w:bookmarkStart w:id=\"1\" w:name=\"书签1\"/><w:bookmarkStart w:id=\"2\" "
       "w:name=\"书签2\"/>"
       "<w:bookmarkStart w:id=\"3\" w:name=\"_GoBack\"/><w:hyperlink w:anchor=\"书签2\"/>",
       "<w:fldSimple w:instr=\"PAGEREF 书签2 \\h\"/>"},
  };
  for (const auto& c : cases) {
    pugi::xml_document main, header;
    ASSERT_TRUE(main.load_string(body(c.main).c_str()));
    ASSERT_TRUE(header.load_string(body(c.header).c_str()));
    const auto hide = [](std::u32string_view name) {
      return has_digit(name) && name.find(U"书签") == std::u32string_view::npos;
    };
    const std::vector<bool> changed =
        rename_bookmarks({main.document_element(), header.document_element()}, hide);
    EXPECT_EQ(inner_of(main), c.main_after) << c.main;
    EXPECT_EQ(inner_of(header), c.header_after) << c.main;
    EXPECT_EQ(changed, (std::vector<bool>{c.main != c.main_after, c.header != c.header_after}));
  }
}

}  // namespace
}  // namespace velmora
