// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/word_map.h"
#include "documents/docx/docx_package.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs Word fixtures through process_docx with thorough mode left out and checks the written
// package. Most tests go through the fixture's process(), which masks one file, compares the
// package's entries with the input's and parses the main part; the tests then query that tree by
// XPath or by the compact form that shape() gives. process() has to run before paragraph(), xml_
// or output_ mean anything, since it fills the state they read. Failure cases and packages with
// another main part call the filter directly, and the last test opens the outputs in LibreOffice
// when it is installed.
constexpr std::string_view kMain = "word/document.xml";
const fs::path kFixtures = fs::path(VELMORA_TEST_FIXTURES) / "docx";

// Opens the package afresh on each call, so the result is what was written to disk and not the
// state the fixture keeps.
std::string part(const fs::path& docx, std::string_view name) {
  return DocxPackage(docx).read(name);
}

// One paragraph, reduced to what a reader of the document sees: each child of the paragraph as
// its name, and for runs the names of their children with the text of each w:t.
std::vector<std::string> shape(pugi::xml_node paragraph) {
  std::vector<std::string> out;
  for (pugi::xml_node child : paragraph.children()) {
    std::string item = child.name();
    // Only runs are opened up. A hyperlink, insertion or content control shows as its bare name,
    // so tests reach the text inside one with an XPath of their own.
    if (item == "w:r") {
      item += "(";
      for (pugi::xml_node inner : child.children()) {
        item += inner.name();
        // A run with w:rPr and the text 电话 becomes "w:r(w:rPr w:t=电话)": each child adds its name
        // and a space, and only w:t adds its text.
        if (std::string_view(inner.name()) == "w:t") item += "=" + std::string(inner.text().get());
        item += " ";
      }
      // Turns the last separator into the closing bracket. A run without children has no
      // separator, so its opening bracket is overwritten and the item reads "w:r)".
      item.back() = ')';
    }
    out.push_back(item);
  }
  return out;
}

class DocxProcessing : public ::testing::Test {
 protected:
  // Only these two values come from the word list. Masks of other values in the fixtures, such as
  // 139******11 or z***@example***, come from the filter's own rules.
  void SetUp() override {
    // A replacement of another length besides the rules' masks.
    filter_.update_sensitive_words(WordMap{{U"13812345678", U"138******78"}, {U"张三", U"某某某"}});
  }

  // Processes the fixture and checks that every entry but the main part and `changed` came
  // through unchanged.
  pugi::xml_node process(const std::string& fixture, const std::vector<std::string>& changed = {}) {
    const fs::path input = kFixtures / fixture;
    output_ = dir_ / ("processed_" + fixture);
    EXPECT_EQ(filter_.process_docx(input, output_), output_);
    DocxPackage in(input), out(output_);
    // Compares the names as a sequence, so an entry that is added, dropped or moved fails here
    // before the contents are compared.
    EXPECT_EQ(out.entry_names(), in.entry_names());
    for (const std::string& name : in.entry_names()) {
      // An entry listed in `changed` is only exempt from the comparison; nothing here checks that
      // it did change, so a test that lists one has to look at its content itself.
      if (name != kMain && std::find(changed.begin(), changed.end(), name) == changed.end()) {
        EXPECT_EQ(out.read(name), in.read(name)) << name;
      }
    }
    xml_ = out.read(kMain);
    // pugixml drops text nodes made only of white space unless parse_ws_pcdata is set, and a w:t
    // that holds just blanks would then look empty.
    EXPECT_TRUE(document_.load_string(xml_.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
    return document_.child("w:document").child("w:body");
  }

  // Counts from 0, while XPath positions count from 1: paragraph(2) is w:p[3]. Only direct
  // children of the body count, so paragraphs in table cells do not shift the index.
  std::vector<std::string> paragraph(std::size_t index) {
    return shape(document_.select_nodes("/w:document/w:body/w:p")[index].node());
  }

  SensitiveWordFilter filter_{nullptr};
  fs::path dir_ = test::make_temp_dir("docx");
  fs::path output_;
  std::string xml_;
  // Owns the tree that the node returned by process() points into; another process() call in the
  // same test reloads it and leaves earlier nodes dangling.
  pugi::xml_document document_;
};

TEST_F(DocxProcessing, MasksInPlaceKeepingRunsTheirFormattingAndParagraphStyle) {
  const pugi::xml_node body = process("formatting.docx");
  EXPECT_THAT(paragraph(0), ElementsAre("w:pPr", "w:r(w:rPr w:t=电话)",
                                        "w:r(w:tab w:t=138******78 w:tab)", "w:r(w:rPr w:t=备注)"));
  // Neighbouring runs with nothing to mask stay two runs; they are not merged into one 本院认为.
  EXPECT_THAT(paragraph(1), ElementsAre("w:pPr", "w:r(w:rPr w:t=本院)", "w:r(w:rPr w:t=认为)"));
  // Line breaks and a footnote reference stay in their places around the mask, and the blanks on
  // both sides of 下一页 survive.
  EXPECT_THAT(paragraph(2),
              ElementsAre("w:r(w:t=第一行)", "w:r(w:br)", "w:r(w:t=138******78)", "w:r(w:br)",
                          "w:r(w:t=  下一页  )", "w:r(w:rPr w:footnoteReference)"));
  // The iterator visits only w:p children, so std::next(p) is the second paragraph even if another
  // element stands between the two.
  const auto p = body.children("w:p").begin();
  EXPECT_STREQ(p->child("w:pPr").child("w:pStyle").attribute("w:val").value(), "ListNumber");
  EXPECT_STREQ(p->child("w:pPr").child("w:jc").attribute("w:val").value(), "center");
  EXPECT_STREQ(std::next(p)->child("w:pPr").child("w:pStyle").attribute("w:val").value(),
               "Heading2");
  EXPECT_STREQ(body.select_node("w:p[3]/w:r[4]/w:br").node().attribute("w:type").value(), "page");
  // Every run keeps its character formatting.
  pugi::xml_document input;
  const std::string in = part(kFixtures / "formatting.docx", kMain);
  ASSERT_TRUE(input.load_string(in.c_str()));
  // The expected count comes from the input, so the fixture can gain runs without an edit here. It
  // covers every w:rPr under the body, at any depth.
  EXPECT_EQ(body.select_nodes(".//w:rPr").size(), input.select_nodes("//w:body//w:rPr").size());
}

TEST_F(DocxProcessing, LeavesHeadersFootersAndFootnotesUnmasked) {
  process("formatting.docx");
  // These check that the number is there in clear text, which pins the limit of the default mode
  // and also proves that the fixture has something to leave alone.
  EXPECT_THAT(part(output_, "word/header1.xml"), HasSubstr("页眉 13812345678"));
  EXPECT_THAT(part(output_, "word/footer1.xml"), HasSubstr("页脚 13812345678"));
  EXPECT_THAT(part(output_, "word/footnotes.xml"), HasSubstr("脚注 13812345678"));
  EXPECT_THAT(xml_, Not(HasSubstr("13812345678")));
}

TEST_F(DocxProcessing, MasksTableCellsButNotTablesNestedInThem) {
  const pugi::xml_node body = process("table.docx");
  EXPECT_THAT(paragraph(0), ElementsAre("w:r(w:t=正文 138******78)"));
  const pugi::xml_node table = body.child("w:tbl");
  EXPECT_THAT(shape(table.select_node("w:tr[1]/w:tc[2]/w:p").node()),
              ElementsAre("w:r(w:t=138******78)"));
  EXPECT_THAT(shape(table.select_node("w:tr[2]/w:tc[1]/w:p[2]").node()),
              ElementsAre("w:r(w:t=第二段 138******78)"));
  // The search starts below the outer table, so .//w:tbl can only match the nested one.
  EXPECT_STREQ(table.select_node(".//w:tbl//w:t").node().text().get(), "内层 13812345678");
}

TEST_F(DocxProcessing, MasksTextInsideLinksControlsInsertionsAndFieldsWithoutRemovingThem) {
  // The relationships part is exempt because the mail address in a link's target is masked there
  // and not in the main part.
  const pugi::xml_node body = process("markup.docx", {"word/_rels/document.xml.rels"});
  EXPECT_THAT(paragraph(0), ElementsAre("w:r(w:t=联系)", "w:hyperlink", "w:r(w:t=。)"));
  // Text that shape() does not open, each place by its path. The last two rows hold no number and
  // show that a field's result and a smart tag keep ordinary text.
  const struct {
    const char* path;
    const char* text;
  } inside[] = {
      {"w:p[1]/w:hyperlink/w:r/w:t", "138******78"},
      {"w:p[2]/w:sdt/w:sdtContent/w:r/w:t", "138******78"},
      {"w:p[3]/w:ins/w:r/w:t", "138******78"},
      {"w:p[4]/w:fldSimple/w:r/w:t", "138******78"},
      {"w:p[4]/w:r[5]/w:t", "拨打"},
      {"w:p[5]/w:smartTag/w:r/w:t", "尾"},
  };
  for (const auto& c : inside) {
    // A path that matches nothing gives an empty string in pugixml, so a removed wrapper fails the
    // comparison and does not crash the test.
    EXPECT_STREQ(body.select_node(c.path).node().text().get(), c.text) << c.path;
  }
  EXPECT_THAT(paragraph(4), ElementsAre("w:r(w:t=书签)", "w:bookmarkStart", "w:r(w:t=138******78)",
                                        "w:bookmarkEnd", "w:smartTag"));
  EXPECT_THAT(xml_, Not(HasSubstr("13812345678")));
  // What a reader can still show: the deleted number, the field code, the link's target.
  EXPECT_STREQ(body.select_node("w:p[3]/w:del/w:r/w:delText").node().text().get(), "139******11");
  // Only the number inside the instruction changes; the keyword, the quotes and the outer blanks
  // must stay for the field to keep working.
  EXPECT_STREQ(body.select_node("w:p[4]/w:r[3]/w:instrText").node().text().get(),
               " HYPERLINK \"tel:139******11\" ");
  EXPECT_STREQ(body.select_node("w:p[4]/w:fldSimple").node().attribute("w:instr").value(),
               " DOCPROPERTY Phone ");
  EXPECT_THAT(xml_, Not(HasSubstr("13900001111")));
  const std::string links = part(output_, "word/_rels/document.xml.rels");
  EXPECT_THAT(links, HasSubstr("Target=\"mailto:z***@example***\""));
  EXPECT_THAT(links, Not(HasSubstr("zhang@")));
}

TEST_F(DocxProcessing, KeepsAPictureBetweenItsText) {
  process("image.docx");
  const std::vector<std::string> runs = paragraph(0);
  // Stops the test when the count is wrong, since the lines below index the vector without a
  // check.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], "w:r(w:t=照片)");
  EXPECT_EQ(runs[1], "w:r(w:drawing)");
  EXPECT_EQ(runs[2], "w:r(w:t=138******78。)");
}

TEST_F(DocxProcessing, RewritesInPlaceAndLeavesNoMaskedValueInThePartOrItsLinks) {
  const pugi::xml_node body = process("in_place.docx", {"word/_rels/document.xml.rels"});
  const std::string links = part(output_, "word/_rels/document.xml.rels");
  // Values can be split over runs, so a search for the whole one could miss a leftover piece. The
  // prefixes 1381234 and 1101051990 catch the first part of a split number, and the brackets in
  // >1A< limit the match to text that is exactly that.
  for (const char* value : {"13812345678", "1381234", "zhang@", "lisi@", "110105199003071234",
                            "1101051990", "110105198001011234", "张三", ">1A<", ">2B<"}) {
    EXPECT_THAT(xml_, Not(HasSubstr(value))) << value;
    EXPECT_THAT(links, Not(HasSubstr(value))) << value;
  }
  // A replacement lies in the run of the first character it replaces: the whole number's span
  // takes its "78" out of the next run, which keeps its formatting and nothing else.
  EXPECT_THAT(paragraph(0), ElementsAre("w:r(w:rPr w:t=电话138******78)", "w:r(w:rPr)"));
  EXPECT_STREQ(
      body.select_node("w:p[1]/w:r[2]/w:rPr/w:rFonts").node().attribute("w:eastAsia").value(),
      "仿宋_GB2312");
  EXPECT_THAT(paragraph(1), ElementsAre("w:r(w:t=可见)", "w:r(w:rPr w:t=隐藏138******78)"));
  // Hidden text is masked like visible text, and it has to stay hidden afterwards.
  EXPECT_TRUE(body.select_node("w:p[2]/w:r[2]/w:rPr/w:vanish").node());
  EXPECT_THAT(paragraph(2), ElementsAre("w:r(w:t=邮箱 )", "w:hyperlink"));
  EXPECT_STREQ(body.select_node("w:p[3]/w:hyperlink/w:r/w:t").node().text().get(),
               "z***@example***");
  EXPECT_THAT(links, HasSubstr("Target=\"mailto:z***@example***\""));
  // The insertion and the deletion both remain as tracked changes; that their ID numbers are gone
  // follows from the search over the whole part above.
  EXPECT_THAT(paragraph(3), ElementsAre("w:r(w:t=身份证号：)", "w:ins", "w:del"));
  // The markers of the comment's range still enclose the name's replacement, so the comment stays
  // attached to the same words.
  EXPECT_THAT(paragraph(4),
              ElementsAre("w:r(w:t=当事人)", "w:commentRangeStart", "w:r(w:t=某某某)",
                          "w:commentRangeEnd", "w:r(w:rPr w:commentReference)", "w:r(w:t=到庭。)"));
  // The number stands twice in one instruction, as link target and as tooltip, and both copies are
  // masked.
  EXPECT_STREQ(body.select_node("w:p[6]/w:r[3]/w:instrText").node().text().get(),
               " HYPERLINK \"tel:138******78\" \\o \"138******78\" ");
  EXPECT_STREQ(body.select_node("w:p[6]/w:fldSimple").node().attribute("w:instr").value(),
               " PAGE \\* MERGEFORMAT ");
  EXPECT_STREQ(body.select_node("w:p[6]/w:r[5]/w:t").node().text().get(), "138******78");
  EXPECT_STREQ(body.select_node("w:p[7]/w:sdt/w:sdtContent/w:r/w:t").node().text().get(),
               "138******78");
  // The picture stays where it stood; the run after it is left empty ("w:r" with no children).
  EXPECT_THAT(paragraph(7), ElementsAre("w:r(w:t=138******78)", "w:r(w:drawing)", "w:r)"));
  EXPECT_THAT(paragraph(8), ElementsAre("w:r(w:rPr w:t=联系人某某某)",
                                        "w:r(w:rPr w:t=，邮箱 l***@example***。)"));
  EXPECT_THAT(paragraph(9), ElementsAre("w:r(w:t=MAC )", "w:r(w:t=****************)"));
  // The soft hyphen is an element and not text: the mask is written in front of it and the element
  // is kept.
  EXPECT_THAT(paragraph(10),
              ElementsAre("w:r(w:t=证号：)", "w:r(w:t=11**************** w:softHyphen)"));
  EXPECT_STREQ(body.select_node("w:p[12]//w:smartTag/w:r/w:t").node().text().get(), "138******78");
}

// Calls the filter directly, because process() reads word/document.xml and this package keeps its
// main part under another name.
TEST_F(DocxProcessing, FindsTheMainPartThroughThePackageRelationships) {
  const fs::path out = dir_ / "processed_alternate_main.docx";
  filter_.process_docx(kFixtures / "alternate_main.docx", out);
  EXPECT_THAT(part(out, "word/document22.xml"), HasSubstr("电话 138******78"));
  EXPECT_FALSE(DocxPackage(out).contains("word/document.xml"));
}

// Flips a bit of the CRC that both headers of entry `name` store.
void damage_crc(const fs::path& docx, std::string_view name) {
  std::string bytes = test::read_bytes(docx);
  // Offsets from each signature, as the zip format lays them out: a local header has its CRC at
  // byte 14 and its name at 30, a central directory record at 16 and 46. Both copies are changed
  // alike, so the headers still agree with each other and only the content contradicts them.
  for (const auto& [signature, crc_at, name_at] :
       {std::tuple{"PK\x03\x04", 14, 30}, std::tuple{"PK\x01\x02", 16, 46}}) {
    for (std::size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
      // The name is compared first because the signature bytes are found for every entry, and only
      // the wanted one may change.
      if (bytes.compare(at + name_at, name.size(), name) == 0) bytes[at + crc_at] ^= 1;
    }
  }
  test::write_bytes(docx, bytes);
}

TEST_F(DocxProcessing, BadInputNamesTheFileAndWritesNothing) {
  const fs::path broken = dir_ / "broken.docx";
  // The body is never closed, which makes the part malformed while the zip around it stays valid.
  DocxPackage(kFixtures / "table.docx")
      .save_with_replacement(broken, kMain, "<w:document><w:body></w:document>");
  const fs::path no_main = dir_ / "no_main.docx";
  DocxPackage(kFixtures / "table.docx")
      .save_with_replacement(no_main, "word/styles.xml", "<w:styles/>");
  {  // the same package without its main part
    const std::string bytes = test::read_bytes(no_main);
    std::string renamed = bytes;
    for (std::size_t at; (at = renamed.find("word/document.xml")) != std::string::npos;) {
      // The new name is also 17 bytes long, so the sizes and offsets stored in the archive still
      // hold. It no longer matches the search, which is what ends the loop.
      renamed.replace(at, 17, "word/documenX.xml");
    }
    test::write_bytes(no_main, renamed);
  }
  test::write_bytes(dir_ / "text.docx", "plain text pretending to be a document");
  const fs::path damaged = dir_ / "damaged.docx";
  fs::copy_file(kFixtures / "table.docx", damaged);
  // The styles are a part that masking copies unchanged, so this case shows that damage is noticed
  // outside the main part too.
  damage_crc(damaged, "word/styles.xml");

  const struct {
    fs::path input;
    std::string message;
  } cases[] = {
      {dir_ / "text.docx",
       "cannot open '" + (dir_ / "text.docx").string() + "': not a zip archive"},
      {no_main, "cannot read '" + no_main.string() + "': it has no word/document.xml"},
      {broken, "cannot read '" + broken.string() + "': word/document.xml is not well-formed XML"},
      {dir_ / "missing.docx", "the file does not exist"},
      {kFixtures / "crafted_names.docx",
       "': entry 'word/document.xml' carries a second name, 'word/document2.xml'"},
      {damaged, "cannot read '" + damaged.string() +
                    "': entry 'word/styles.xml' is damaged (its CRC does not match its content)"},
  };
  for (const auto& c : cases) {
    const fs::path out = dir_ / ("processed_" + c.input.filename().string());
    // An existing output makes a failed run visible: if the file were truncated, replaced or
    // deleted before the error, the comparison after the catch would fail.
    test::write_bytes(out, "older output");
    try {
      filter_.process_docx(c.input, out);
      ADD_FAILURE() << c.input;
    } catch (const std::runtime_error& e) {
      // Compared as a substring, since some of the expected messages are only the part that
      // follows the path.
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
    EXPECT_EQ(test::read_bytes(out), "older output");
  }
}

bool has_soffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

// The text LibreOffice shows of `docx`, converted with a profile of its own under `work` (two
// instances sharing one profile get in each other's way); none when it cannot open the file.
std::optional<std::string> libreoffice_text(const fs::path& docx, const fs::path& work) {
  const fs::path out = work / "txt";
  const std::string command = "timeout 300 soffice '-env:UserInstallation=file://" +
                              (work / "profile").string() +
                              "' --headless --convert-to 'txt:Text (encoded):UTF8' --outdir '" +
                              out.string() + "' '" + docx.string() + "' >/dev/null 2>&1";
  // The converter names its result after the input: processed_table.docx gives
  // txt/processed_table.txt under `work`.
  const fs::path text = out / docx.filename().replace_extension(".txt");
  // A non-zero status also covers the 300 second limit, and the file is looked for as well, so a
  // run that ends normally without a result counts as a failure.
  if (std::system(command.c_str()) != 0 || !fs::exists(text)) return std::nullopt;
  return test::read_bytes(text);
}

TEST_F(DocxProcessing, LibreOfficeOpensEveryOutputAndShowsTheMaskedText) {
  if (!has_soffice()) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed: the outputs were not opened in it. "
                    "scripts/setup installs libreoffice-writer-nogui.";
  }
  // Here 1A stands without brackets, as the exported text has no tags around it.
  const std::vector<std::string> in_place_values = {
      "13812345678",        "zhang@", "lisi@",      "110105199003071234",
      "110105198001011234", "张三",   "1101051990", "1A"};
  const struct {
    const char* fixture;
    std::vector<std::string> shown;
    std::vector<std::string> gone;  // never shown
  } cases[] = {
      {"formatting.docx", {"138******78", "本院认为"}, {}},
      {"table.docx", {"正文 138******78", "第二段 138******78"}, {}},
      {"markup.docx",
       {"联系138******78。", "号码138******78", "书签138******78尾"},
       {"13900001111"}},
      {"image.docx", {"照片138******78。"}, {"13812345678"}},
      {"in_place.docx",
       {"电话138******78", "邮箱 z***@example***", "当事人某某某到庭。",
        "联系人某某某，邮箱 l***@example***。"},
       in_place_values},
      {"alternate_main.docx", {"电话 138******78"}, {"13812345678"}},
  };
  for (const auto& c : cases) {
    const fs::path output = dir_ / (std::string("processed_") + c.fixture);
    filter_.process_docx(kFixtures / c.fixture, output);
    // A new directory for each case gives each conversion its own profile and keeps an earlier
    // result from being taken for this one.
    const auto text = libreoffice_text(output, test::make_temp_dir("soffice"));
    // Has to stop the test, because the checks below dereference the optional.
    ASSERT_TRUE(text) << "LibreOffice could not open the output of " << c.fixture;
    for (const std::string& shown : c.shown) EXPECT_THAT(*text, HasSubstr(shown)) << c.fixture;
    for (const std::string& gone : c.gone) EXPECT_THAT(*text, Not(HasSubstr(gone))) << c.fixture;
  }
}

}  // namespace
}  // namespace velmora
