// SPDX-License-Identifier: AGPL-3.0-or-later
// Thorough mode for .docx (every text-bearing part masked) and the leak report that names, when it
// is off, the places it would have masked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/logger.h"
#include "documents/docx/docx_document.h"
#include "documents/docx/docx_package.h"
#include "documents/docx/docx_relationships.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const fs::path kFixtures = fs::path(VELMORA_TEST_FIXTURES) / "docx";
constexpr std::string_view kPhone = "13812345678";
constexpr std::string_view kEmail = "zhang@example.com";

// The entries of everywhere.docx that thorough mode has to rewrite; every other one is copied.
const std::set<std::string> kEverywhereMasked = {"word/document.xml",
                                                 "word/header1.xml",
                                                 "word/_rels/header1.xml.rels",
                                                 "word/footer1.xml",
                                                 "word/footnotes.xml",
                                                 "word/endnotes.xml",
                                                 "word/comments.xml",
                                                 "docProps/core.xml",
                                                 "docProps/app.xml",
                                                 "docProps/custom.xml",
                                                 "word/_rels/footer1.xml.rels",
                                                 "word/people.xml",
                                                 "docProps/thumbnail.jpeg"};

// The text of every w:t under `node`, in document order.
std::string text_of(pugi::xml_node node) {
  std::string out;
  for (const pugi::xpath_node t : node.select_nodes(".//w:t")) out += t.node().text().get();
  return out;
}

// The attribute values `name` of every element in `xml`.
std::vector<std::string> attribute_values(const std::string& xml, const char* name) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  std::vector<std::string> out;
  for (const pugi::xpath_node n : doc.select_nodes((std::string("//@") + name).c_str())) {
    out.emplace_back(n.attribute().value());
  }
  return out;
}

// The pipeline's masking as spans, as process_docx hands it to the writer.
SpanMask spans_of(const SensitiveWordFilter& filter) {
  return [&filter](std::u32string_view text) { return filter.mask_text(text); };
}

// The output of the body-only rewrite, made from the document classes directly: the main part and
// its relationships rewritten, nothing else.
void body_only_rewrite(const fs::path& input, const fs::path& output, const SpanMask& mask) {
  DocxPackage package(input);
  std::string main = "word/document.xml";
  if (package.contains("_rels/.rels")) {
    const DocxRelationships rels(package.read("_rels/.rels"), "_rels/.rels", "", input);
    main = *rels.internal_target(
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument");
  }
  DocxDocument document(package.read(main), input, main);
  const std::string links_part = DocxRelationships::part_for(main);
  std::optional<DocxRelationships> links;
  if (package.contains(links_part)) {
    links.emplace(package.read(links_part), links_part, main, input);
  }
  document.rewrite_paragraphs(mask, links ? &*links : nullptr);
  DocxReplacements replacements;
  if (document.changed()) replacements.emplace(main, document.xml());
  if (links && links->changed()) replacements.emplace(links_part, links->xml());
  package.save_with_replacement(output, replacements);
}

class DocxThorough : public ::testing::Test {
 protected:
  // Processes a fixture; the summary of the file is kept in summary_.
  fs::path process(const std::string& fixture, bool thorough) {
    ProcessOptions options;
    options.thorough = thorough;
    return filter_.process_file(kFixtures / fixture, dir_, &summary_, options);
  }

  SensitiveWordFilter filter_{nullptr};
  fs::path dir_ = test::make_temp_dir("thorough");
  FileSummary summary_;
};

TEST_F(DocxThorough, LeavesNoCopyOfTheNumberOrAddressInAnyEntryOfThePackage) {
  const fs::path output = process("everywhere.docx", true);
  DocxPackage in(kFixtures / "everywhere.docx"), out(output);
  ASSERT_EQ(out.entry_names(), in.entry_names());
  for (const std::string& name : out.entry_names()) {
    const std::string bytes = out.read(name);
    EXPECT_THAT(bytes, Not(HasSubstr(kPhone))) << name;
    EXPECT_THAT(bytes, Not(HasSubstr(kEmail))) << name;
    EXPECT_THAT(bytes, Not(HasSubstr("zhang%40example.com"))) << name;
    if (kEverywhereMasked.count(name)) {
      EXPECT_NE(bytes, in.read(name)) << name;
    } else {
      // The first-page header has nothing to mask: it is copied like the styles.
      EXPECT_EQ(bytes, in.read(name)) << name;
    }
  }
  EXPECT_THAT(summary_.warnings, ElementsAre("processed_everywhere.docx: removed the thumbnail"));
  EXPECT_EQ(summary_.counts.count("phone"), 15u);
  EXPECT_EQ(summary_.counts.count("email"), 2u);
}

// inventory.docx holds the number in every other place the inventory lists, once each at least.
TEST_F(DocxThorough, EveryPlaceOfTheInventoryIsMaskedRemovedOrReported) {
  const fs::path output = process("inventory.docx", true);
  DocxPackage out(output);
  // Not read, and named in the report: a part nobody defines and an element Word does not know
  // in the body. The embedded document and the zip comment are gone.
  const std::set<std::string> reported = {"word/unknown/note.xml", "word/document.xml"};
  for (const std::string& name : out.entry_names()) {
    EXPECT_EQ(out.read(name).find(kPhone) != std::string::npos, reported.count(name) > 0) << name;
  }
  EXPECT_FALSE(out.contains("word/embeddings/Microsoft_Word_Document.docx"));
  EXPECT_EQ(out.comment_count(), 0u);
  EXPECT_THAT(summary_.warnings,
              ElementsAre("processed_inventory.docx: 2 items in places Velmora does not read",
                          "processed_inventory.docx: removed the zip comment, the document "
                          "variables and attached template, the thumbnail and the embedded object "
                          "'word/embeddings/Microsoft_Word_Document.docx'"));
  EXPECT_EQ(out.read("word/document.xml").find(kPhone),
            out.read("word/document.xml").find("<w:unknownThing>") + 16);
  const std::string document = out.read("word/document.xml");
  // A phonetic guide and its base text are masked each on its own.
  EXPECT_THAT(document, HasSubstr("<w:rt><w:r><w:t>138******78</w:t></w:r></w:rt><w:rubyBase>"
                                  "<w:r><w:t>138******78</w:t>"));
  EXPECT_THAT(document, HasSubstr("<m:t>138******78</m:t>"));
  EXPECT_THAT(document, HasSubstr("<w:t>选 138******78</w:t>"));
  const std::string settings = out.read("word/settings.xml");
  EXPECT_THAT(settings, Not(HasSubstr("attachedTemplate")));
  EXPECT_THAT(settings, HasSubstr("<w:docVar w:name=\"phone\" w:val=\"\"/>"));
  EXPECT_THAT(out.read("word/_rels/settings.xml.rels"), Not(HasSubstr("Users")));
  EXPECT_THAT(out.read("word/_rels/document.xml.rels"), HasSubstr("Target=\"tel:138******78\""));
}

// The instruction of the complex field that holds `keyword`, over all its pieces.
std::string field_instruction(const pugi::xml_document& doc, const std::string& keyword) {
  std::string out;
  for (const pugi::xpath_node t : doc.select_nodes("//w:instrText")) out += t.node().text().get();
  return out.find(keyword) == std::string::npos ? std::string() : out;
}

TEST_F(DocxThorough, EmbeddedPartsAreMaskedWhereTheyAreTextAndOtherwiseRemovedWhole) {
  const fs::path output = process("objects.docx", true);
  DocxPackage out(output);
  // An attribute Word does not define is only looked at, and named in the report.
  for (const std::string& name : out.entry_names()) {
    const std::string bytes = out.read(name);
    const std::size_t at = bytes.find(kPhone);
    EXPECT_TRUE(at == std::string::npos || bytes.substr(at - 8, 8) == "x:note=\"") << name;
    EXPECT_EQ(bytes.find(kPhone, at == std::string::npos ? at : at + 1), std::string::npos);
  }
  // HTML and plain-text chunks are text; the rest goes, with everything that points to it.
  EXPECT_THAT(out.read("word/afchunk1.htm"), HasSubstr("<p title=\"x\">网页 138******78</p>"));
  EXPECT_EQ(out.read("word/afchunk2.txt"), "文本 138******78");
  for (const char* gone : {"word/embeddings/oleObject1.bin", "word/afchunk3.rtf",
                           "word/embeddings/Microsoft_Excel_Worksheet.xlsx"}) {
    EXPECT_FALSE(out.contains(gone)) << gone;
    const std::string name = std::string(gone).substr(5);
    EXPECT_THAT(out.read("[Content_Types].xml"), Not(HasSubstr(name))) << gone;
    EXPECT_THAT(out.read("word/_rels/document.xml.rels"), Not(HasSubstr(name))) << gone;
  }
  EXPECT_THAT(out.read("word/charts/_rels/chart2.xml.rels"), Not(HasSubstr("xlsx")));
  EXPECT_THAT(out.read("word/charts/chart2.xml"), Not(HasSubstr("externalData")));
  const std::string document = out.read("word/document.xml");
  // The object is shown by its picture, as before, but nothing is embedded behind it.
  EXPECT_THAT(document, Not(HasSubstr("OLEObject")));
  EXPECT_THAT(document, HasSubstr("<v:imagedata r:id=\"rId91\""));
  EXPECT_THAT(out.read("word/_rels/document.xml.rels"), HasSubstr("media/image9.png"));
  EXPECT_THAT(document, HasSubstr("<w:altChunk r:id=\"rId92\"/><w:altChunk r:id=\"rId93\"/><w:p>"));
  EXPECT_THAT(summary_.warnings,
              ElementsAre("processed_objects.docx: 1 item in places Velmora does not read",
                          "processed_objects.docx: removed the thumbnail, the embedded object "
                          "'word/afchunk3.rtf', the embedded object "
                          "'word/embeddings/Microsoft_Excel_Worksheet.xlsx' and the embedded "
                          "object 'word/embeddings/oleObject1.bin' (its picture kept)"));
}

// A bookmark named after a person gets a neutral name; the fields and links that refer to it
// follow, so cross-references still work. Word's own hidden bookmark keeps its name.
TEST_F(DocxThorough, BookmarksWithMaskableNamesAreRenamedWithEveryReferenceToThem) {
  const fs::path output = process("objects.docx", true);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(DocxPackage(output).read("word/document.xml").c_str()));
  std::vector<std::string> names;
  for (const pugi::xpath_node b : doc.select_nodes("//w:bookmarkStart/@w:name")) {
    names.emplace_back(b.attribute().value());
  }
  EXPECT_THAT(names, ElementsAre("书签1", "_GoBack"));
  EXPECT_EQ(field_instruction(doc, "REF"), " REF  书签1 \\h ");
  EXPECT_EQ(std::string(doc.select_node("//w:fldSimple/@w:instr").attribute().value()),
            " PAGEREF 书签1 \\h ");
  EXPECT_EQ(std::string(doc.select_node("//w:hyperlink/@w:anchor").attribute().value()), "书签1");
}

TEST_F(DocxThorough, OffNamesEveryPlaceOfTheInventoryThatHoldsSomething) {
  process("inventory.docx", false);
  EXPECT_THAT(summary_.warnings, Contains(HasSubstr("3 items in places Velmora does not read")));
  ASSERT_FALSE(summary_.warnings.empty());
  for (const char* place :
       {"the alternative text of pictures and shapes", "link targets and tooltips",
        "form fields, content-control names and bookmarks", "the phonetic guides", "the equations",
        "SmartArt, charts and shapes", "the data of bound content controls",
        "the document variables and attached template", "alternate content", "the thumbnail",
        "embedded objects and documents", "the building blocks", "the document properties"}) {
    EXPECT_THAT(summary_.warnings[0], HasSubstr(place));
  }
}

TEST_F(DocxThorough, MasksBothFormsOfATextBoxWithTheSamePipeline) {
  const fs::path output = process("everywhere.docx", true);
  const std::string xml = DocxPackage(output).read("word/document.xml");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  const pugi::xpath_node_set boxes = doc.select_nodes("//w:txbxContent");
  ASSERT_EQ(boxes.size(), 2u);
  const std::string choice = text_of(doc.select_node("//mc:Choice//w:txbxContent").node());
  const std::string fallback = text_of(doc.select_node("//mc:Fallback//w:txbxContent").node());
  EXPECT_THAT(choice, Not(HasSubstr(kPhone)));
  EXPECT_THAT(choice, HasSubstr("框内 138"));
  EXPECT_EQ(fallback, choice);
}

// Each person gets a label of their own, the same in every part: readers that merged the
// neighbouring changes of two people under one "***" still tell them apart.
TEST_F(DocxThorough, AuthorsBecomeOneLabelPerPersonAcrossTheParts) {
  const fs::path output = process("everywhere.docx", true);
  DocxPackage in(kFixtures / "everywhere.docx"), out(output);
  const auto one = [](const std::vector<std::string>& values) {
    EXPECT_EQ(values.size(), 1u);
    return values.empty() ? std::string() : values[0];
  };
  const std::string commenter = one(attribute_values(out.read("word/comments.xml"), "w:author"));
  const std::string changer = one(attribute_values(out.read("word/document.xml"), "w:author"));
  EXPECT_THAT(commenter, ::testing::MatchesRegex("作者[0-9]+"));
  EXPECT_THAT(changer, ::testing::MatchesRegex("作者[0-9]+"));
  EXPECT_EQ(commenter != changer,
            one(attribute_values(in.read("word/comments.xml"), "w:author")) !=
                one(attribute_values(in.read("word/document.xml"), "w:author")));
  EXPECT_THAT(one(attribute_values(out.read("word/comments.xml"), "w:initials")),
              ::testing::MatchesRegex("作者[0-9]+"));
  // Word's list of comment authors names them again, with the account they signed in with; the
  // creator of the document is the commenter too.
  EXPECT_EQ(one(attribute_values(out.read("word/people.xml"), "w15:author")), commenter);
  EXPECT_THAT(one(attribute_values(out.read("word/people.xml"), "w15:userId")),
              ::testing::MatchesRegex("作者[0-9]+"));
  EXPECT_THAT(out.read("docProps/core.xml"), HasSubstr("<dc:creator>" + commenter + "<"));
  for (const std::string part : {"word/comments.xml", "word/people.xml", "docProps/core.xml"}) {
    EXPECT_THAT(out.read(part), Not(HasSubstr("张三"))) << part;
  }
  // The comment's text went through the masking like any paragraph.
  pugi::xml_document comments;
  ASSERT_TRUE(comments.load_string(out.read("word/comments.xml").c_str()));
  EXPECT_THAT(text_of(comments), HasSubstr("批注 138"));
}

TEST_F(DocxThorough, MasksThePropertiesThatCanNameAPersonAndKeepsTheRest) {
  const fs::path output = process("everywhere.docx", true);
  DocxPackage out(output);
  const struct {
    const char* part;
    std::vector<std::string> kept;  // values that masking leaves as they are
  } cases[] = {
      // Names are for the entity stage, which these tests run without.
      {"docProps/core.xml", {"合同 138", "<cp:revision>1</cp:revision>"}},
      {"docProps/app.xml", {"<Company>公司 138", "<Manager>经理 138", "<Template>"}},
      {"docProps/custom.xml", {"name=\"联系电话\"><vt:lpwstr>138", "<vt:i4>3</vt:i4>"}},
  };
  for (const auto& c : cases) {
    const std::string xml = out.read(c.part);
    for (const std::string& kept : c.kept) EXPECT_THAT(xml, HasSubstr(kept)) << c.part;
  }
}

// Producers spell the core properties' relationship type their own way (LibreOffice with a
// lower-case "d"); the part at its usual name is masked whatever its link says.
TEST_F(DocxThorough, CorePropertiesAreMaskedWhateverTheirRelationshipTypeIsSpelled) {
  constexpr std::string_view kStandard =
      "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
  const char* const spellings[] = {
      "http://schemas.openxmlformats.org/officedocument/2006/relationships/metadata/"
      "core-properties",
      "http://example.com/relationships/core-properties",
  };
  DocxPackage fixture(kFixtures / "everywhere.docx");
  const std::string links = fixture.read("_rels/.rels");
  ASSERT_NE(links.find(kStandard), std::string::npos);
  for (const char* spelling : spellings) {
    std::string changed = links;
    changed.replace(changed.find(kStandard), kStandard.size(), spelling);
    const fs::path input = dir_ / "properties.docx";
    fixture.save_with_replacement(input, "_rels/.rels", changed);
    const fs::path output = filter_.process_file(input, dir_ / "out", &summary_, [] {
      ProcessOptions options;
      options.thorough = true;
      return options;
    }());
    const std::string core = DocxPackage(output).read("docProps/core.xml");
    EXPECT_THAT(core, Not(HasSubstr(kPhone))) << spelling;
    EXPECT_THAT(core, Not(HasSubstr(kEmail))) << spelling;
    EXPECT_THAT(core, Not(HasSubstr("张三"))) << spelling;
  }
}

// Only the properties (their creator and editor) and the thumbnail are left to change.
TEST_F(DocxThorough, DocumentWithoutHeadersToMaskChangesOnlyItsPropertiesAndThumbnail) {
  const fs::path off = process("image.docx", false);
  const fs::path off_copy = dir_ / "off.docx";
  fs::rename(off, off_copy);
  const fs::path on = process("image.docx", true);
  EXPECT_THAT(summary_.warnings, ElementsAre("processed_image.docx: removed the thumbnail"));
  DocxPackage with(on), without(off_copy);
  ASSERT_EQ(with.entry_names(), without.entry_names());
  for (const std::string& name : with.entry_names()) {
    const bool changes = name == "docProps/core.xml" || name == "docProps/thumbnail.jpeg";
    EXPECT_EQ(with.read(name) != without.read(name), changes) << name;
  }
}

// Off, the output is exactly the body-only rewrite: the scan reads the other parts but changes
// nothing.
TEST_F(DocxThorough, OffGivesTheBodyOnlyRewriteByteForByte) {
  for (const auto& entry : fs::directory_iterator(kFixtures)) {
    const std::string name = entry.path().filename().string();
    if (name == "crafted_names.docx") continue;  // refused either way
    const fs::path expected = dir_ / ("expected_" + name);
    body_only_rewrite(entry.path(), expected, spans_of(filter_));
    const fs::path output = process(name, false);
    EXPECT_EQ(test::read_bytes(output), test::read_bytes(expected)) << name;
  }
}

TEST_F(DocxThorough, OffReportsWhatTheOtherPlacesHoldByPlaceAndCount) {
  const struct {
    const char* fixture;
    std::vector<std::string> warnings;
  } cases[] = {
      {"formatting.docx",
       {"processed_formatting.docx: 3 items in the headers, the footers and the footnotes were "
        "not masked; turn on thorough mode to mask them"}},
      // The other fixtures keep the template's creator and thumbnail: 2 items more.
      {"table.docx",
       {"processed_table.docx: 3 items in the nested tables, the authors' names and the thumbnail "
        "were not masked; turn on thorough mode to mask them"}},
      // Both forms of the text box hold the number.
      {"everywhere.docx",
       {"processed_everywhere.docx: 24 items in the headers, the footers, the footnotes, the "
        "endnotes, the comments, the text boxes, the nested tables, the content controls, the "
        "authors' names, the document properties and the thumbnail were not masked; turn on "
        "thorough mode to mask them"}},
      {"image.docx",
       {"processed_image.docx: 2 items in the authors' names and the thumbnail were not masked; "
        "turn on thorough mode to mask them"}},
      // Its tracked changes name their author twice.
      {"markup.docx",
       {"processed_markup.docx: 4 items in the authors' names and the thumbnail were not masked; "
        "turn on thorough mode to mask them"}},
  };
  setup_logger();
  for (const auto& c : cases) {
    memory_handler().clear();
    process(c.fixture, false);
    EXPECT_EQ(summary_.warnings, c.warnings) << c.fixture;
    std::vector<std::string> logged;
    for (const std::string& line : memory_handler().log_records()) {
      if (line.find(" - WARNING - ") != std::string::npos) {
        logged.push_back(line.substr(line.find(" - WARNING - ") + 13));
      }
    }
    EXPECT_EQ(logged, c.warnings) << c.fixture;
    for (const std::string& line : memory_handler().log_records()) {
      EXPECT_THAT(line, Not(HasSubstr(kPhone))) << c.fixture;
    }
  }
}

TEST_F(DocxThorough, AHeaderThatCannotBeReadFailsThoroughModeButOnlyWarnsWithoutIt) {
  const fs::path output = process("broken_header.docx", false);
  EXPECT_TRUE(fs::exists(output));
  EXPECT_THAT(summary_.warnings,
              Contains(HasSubstr(": word/header1.xml could not be read to check")));
  fs::remove(output);
  try {
    process("broken_header.docx", true);
    ADD_FAILURE() << "a header that is not XML was taken as masked";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("word/header1.xml is not well-formed XML"));
  }
  EXPECT_FALSE(fs::exists(output));
}

bool has_soffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

// The document as LibreOffice exports it to XHTML, which keeps the notes, comments and properties
// that a plain-text export leaves out; converted with a profile of its own under `work`. None
// when LibreOffice cannot open the file.
std::optional<std::string> libreoffice_html(const fs::path& docx, const fs::path& work) {
  const fs::path out = work / "html";
  const std::string command = "timeout 300 soffice '-env:UserInstallation=file://" +
                              (work / "profile").string() +
                              "' --headless --convert-to 'html:XHTML Writer File:UTF8' --outdir '" +
                              out.string() + "' '" + docx.string() + "' >/dev/null 2>&1";
  const fs::path html = out / fs::path(docx.filename()).replace_extension(".html");
  if (std::system(command.c_str()) != 0 || !fs::exists(html)) return std::nullopt;
  return test::read_bytes(html);
}

TEST_F(DocxThorough, LibreOfficeOpensTheOutputsAndShowsNoCopyOfTheNumber) {
  if (!has_soffice()) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed: the thorough-mode outputs were not "
                    "opened in it. scripts/setup installs libreoffice-writer-nogui.";
  }
  const struct {
    const char* fixture;
    bool thorough;
    std::vector<std::string> shown;
    bool number_shown;
  } cases[] = {
      {"everywhere.docx",
       true,
       {"正文 138******78", "脚注 138******78", "批注 138******78"},
       false},
      {"formatting.docx", true, {"脚注 138******78"}, false},
      {"inventory.docx", true, {"正文", "138******78"}, false},
      {"objects.docx", true, {"正文", "书签"}, false},
      // Off, the same export shows the places thorough mode masks: the check above can see them.
      {"everywhere.docx", false, {"正文 138******78", "脚注 13812345678"}, true},
  };
  for (const auto& c : cases) {
    const fs::path output = process(c.fixture, c.thorough);
    const auto html = libreoffice_html(output, test::make_temp_dir("soffice"));
    ASSERT_TRUE(html) << "LibreOffice could not open the output of " << c.fixture;
    for (const std::string& shown : c.shown) EXPECT_THAT(*html, HasSubstr(shown)) << c.fixture;
    EXPECT_EQ(html->find(kPhone) != std::string::npos, c.number_shown) << c.fixture;
    if (c.thorough) {
      EXPECT_THAT(*html, Not(HasSubstr(kEmail))) << c.fixture;
    }
    fs::remove(output);
  }
}

}  // namespace
}  // namespace velmora
