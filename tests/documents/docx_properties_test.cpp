// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_properties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace velmora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Masks every "张三" and "13812345678", as the rules and the recognizer would.
std::u32string fake_mask(std::u32string_view text) {
  std::u32string out(text);
  for (const std::u32string_view secret :
       {std::u32string_view(U"张三"), std::u32string_view(U"13812345678")}) {
    // Each search starts again from the beginning. It still ends, because the asterisks put in can
    // never form a secret, so every pass leaves one match fewer.
    for (std::size_t at = out.find(secret); at != std::u32string::npos; at = out.find(secret)) {
      // One asterisk replaces each code point, not each UTF-8 byte: 张三 becomes two and the phone
      // number eleven. The expected strings in the tests below rely on these lengths.
      out.replace(at, secret.size(), std::u32string(secret.size(), U'*'));
    }
  }
  return out;
}

// The part name is the same for every call. The test of refused parts looks for it in the
// exception's message, so the two must change together.
MaskedProperties mask(PropertiesKind kind, const std::string& xml) {
  return mask_properties(kind, "docProps/x.xml", xml, fake_mask);
}

// The closing CRLF is part of the constant, so a test that looks for the declaration in the output
// also notices a changed line ending.
constexpr const char* kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

TEST(DocxProperties, CorePropertiesThatNameAPersonAreMaskedAndTheRestKept) {
  const std::string xml =
      std::string(kDeclaration) +
      "<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\">"
      "<dc:title>张三的合同</dc:title><dc:subject>致张三</dc:subject>"
      "<dc:creator>张三</dc:creator><cp:keywords>张三 13812345678</cp:keywords>"
      "<dc:description>电话13812345678</dc:description>"
      "<cp:lastModifiedBy>张三</cp:lastModifiedBy><cp:revision>张三</cp:revision>"
      "<cp:category>张三案</cp:category><cp:contentStatus>交张三</cp:contentStatus>"
      "<dcterms:created>2024-01-01T00:00:00Z</dcterms:created></cp:coreProperties>";
  const MaskedProperties out = mask(PropertiesKind::kCore, xml);
  // Eight of the ten elements change: all but the revision and the creation date. The keywords
  // hold both a name and a number yet add one, so the count is of elements changed, not of secrets
  // found.
  EXPECT_EQ(out.changed, 8u);
  EXPECT_THAT(out.xml, HasSubstr("<dc:creator>**</dc:creator>"));
  EXPECT_THAT(out.xml, HasSubstr("<cp:category>**案</cp:category>"));
  EXPECT_THAT(out.xml, HasSubstr("<cp:contentStatus>交**</cp:contentStatus>"));
  EXPECT_THAT(out.xml, HasSubstr("<cp:keywords>** ***********</cp:keywords>"));
  EXPECT_THAT(out.xml, HasSubstr("<cp:lastModifiedBy>**</cp:lastModifiedBy>"));
  // Not a text that can name anyone: left alone, whatever it holds.
  EXPECT_THAT(out.xml, HasSubstr("<cp:revision>张三</cp:revision>"));
  EXPECT_THAT(out.xml, HasSubstr("<dcterms:created>2024-01-01T00:00:00Z</dcterms:created>"));
  // With a start position of 0, rfind can match only at the very beginning, so this checks that
  // the output starts with the declaration.
  EXPECT_EQ(out.xml.rfind(kDeclaration, 0), 0u);
}

TEST(DocxProperties, ElementsAreKnownByTheirNamespaceNotTheirPrefix) {
  // The usual prefixes are swapped on purpose: the core namespace is the default one, p stands for
  // Dublin Core, and q for a namespace that has nothing to do with properties.
  const std::string xml =
      "<core xmlns=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:p=\"http://purl.org/dc/elements/1.1/\" xmlns:q=\"urn:other\">"
      "<p:creator>张三</p:creator><q:creator>张三</q:creator>"
      "<lastModifiedBy>张三</lastModifiedBy></core>";
  const MaskedProperties out = mask(PropertiesKind::kCore, xml);
  // p:creator and lastModifiedBy count. q:creator has the same local name and the same text, but
  // its namespace is urn:other, so it must stay as it is.
  EXPECT_EQ(out.changed, 2u);
  EXPECT_THAT(out.xml, HasSubstr("<p:creator>**</p:creator><q:creator>张三</q:creator>"));
  EXPECT_THAT(out.xml, HasSubstr("<lastModifiedBy>**</lastModifiedBy>"));
}

TEST(DocxProperties, ExtendedPropertiesMaskWhatCanNameAPersonOrReachThem) {
  const std::string xml =
      "<Properties "
      "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Template>张三.dotm</Template><Company>张三律师事务所</Company>"
      "<Manager>张三</Manager><Application>张三 Office</Application>"
      "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>标题"
      "</vt:lpstr></vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant></vt:vector>"
      "</HeadingPairs><TitlesOfParts><vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>致张三"
      "</vt:lpstr></vt:vector></TitlesOfParts><HLinks><vt:vector size=\"1\" "
      "baseType=\"variant\"><vt:variant><vt:lpwstr>tel:13812345678</vt:lpwstr></vt:variant>"
      "</vt:vector></HLinks></Properties>";
  const MaskedProperties out = mask(PropertiesKind::kExtended, xml);
  // The five are Template, Company, Manager, the part title and the hyperlink target. The heading
  // label holds no secret, and Application is kept although it does.
  EXPECT_EQ(out.changed, 5u);
  EXPECT_THAT(out.xml, HasSubstr("<Template>**.dotm</Template><Company>**律师事务所</Company>"
                                 "<Manager>**</Manager>"));
  EXPECT_THAT(out.xml, HasSubstr("<vt:lpstr>致**</vt:lpstr>"));
  // Only the number inside the link target is replaced; the scheme before it survives.
  EXPECT_THAT(out.xml, HasSubstr("<vt:lpwstr>tel:***********</vt:lpwstr>"));
  EXPECT_THAT(out.xml, HasSubstr("<vt:lpstr>标题</vt:lpstr>"));
  // The program's name is no text of the document's.
  EXPECT_THAT(out.xml, HasSubstr("<Application>张三 Office</Application>"));
}

TEST(DocxProperties, CustomPropertiesMaskTheirTextValuesAlsoInVectors) {
  const std::string xml =
      "<Properties "
      "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<property fmtid=\"{D5CDD505-2E9C-101B-9397-08002B2CF9AE}\" pid=\"2\" name=\"张三\">"
      "<vt:lpwstr>13812345678</vt:lpwstr></property>"
      "<property pid=\"3\" name=\"n\"><vt:i4>13812345</vt:i4></property>"
      "<property pid=\"4\" name=\"v\"><vt:vector size=\"1\" baseType=\"lpstr\">"
      "<vt:lpstr>张三</vt:lpstr></vt:vector></property></Properties>";
  const MaskedProperties out = mask(PropertiesKind::kCustom, xml);
  // The two are the direct lpwstr value and the lpstr inside the vector. The name attribute of the
  // first property holds 张三 too but is not part of the count.
  EXPECT_EQ(out.changed, 2u);
  EXPECT_THAT(out.xml, HasSubstr("<vt:lpwstr>***********</vt:lpwstr>"));
  EXPECT_THAT(out.xml, HasSubstr("<vt:lpstr>**</vt:lpstr>"));
  EXPECT_THAT(out.xml, HasSubstr("<vt:i4>13812345</vt:i4>"));
}

TEST(DocxProperties, APartWithNothingToMaskComesBackByteForByte) {
  // The CRLF after the declaration, the indented line and the spaces around 李四 are all things that
  // parsing and writing the XML again could alter. 李四 is not one of the fake mask's secrets, so
  // nothing here changes.
  const std::string xml = std::string(kDeclaration) +
                          "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/"
                          "2006/extended-properties\">\n  <Company>  李四  </Company>\n"
                          "</Properties>";
  const MaskedProperties out = mask(PropertiesKind::kExtended, xml);
  EXPECT_EQ(out.changed, 0u);
  EXPECT_EQ(out.xml, xml);
}

TEST(DocxProperties, MalformedPartsAndDocumentTypesAreRefusedByName) {
  // The first input never closes Company. The second is refused for its document type, which
  // declares an entity that points to a file outside the part.
  for (const std::string& xml :
       {std::string("<Properties><Company>x</Properties>"),
        std::string("<!DOCTYPE p [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
                    "<Properties><Company>&e;</Company></Properties>")}) {
    SCOPED_TRACE(xml);
    // A plain EXPECT_THROW would not show the message, which has to name the part. ADD_FAILURE
    // neither throws nor returns, so the loop goes on to the next input, and an exception of
    // another type escapes the catch and fails the test.
    try {
      mask(PropertiesKind::kExtended, xml);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("docProps/x.xml"));
    }
  }
}

}  // namespace
}  // namespace velmora
