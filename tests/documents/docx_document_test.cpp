#include "documents/docx/docx_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace velmora {
namespace {

using test::u32;
using test::u8;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kHead =
    "<?xml version='1.0' encoding='UTF-8' standalone='yes'?>\r\n"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>";
constexpr std::string_view kTail =
    "<w:sectPr><w:pgSz w:w=\"11906\"/></w:sectPr></w:body></w:document>";

std::string document(std::string_view body) {
  return std::string(kHead) + std::string(body) + std::string(kTail);
}

// The body of the rewritten document, without the section properties.
std::string body_of(const std::string& xml) {
  const std::size_t from = xml.find("<w:body>") + 8;
  const std::size_t to = xml.find("<w:sectPr>");
  return xml.substr(from, to - from);
}

struct Rewritten {
  std::vector<std::string> texts;  // as read, in visiting order
  std::string body;
  std::string xml;
};

Rewritten rewrite(
    std::string_view body, const std::function<std::u32string(std::u32string)>& f =
                               [](std::u32string text) { return text; }) {
  DocxDocument doc(document(body), "t.docx");
  Rewritten result;
  doc.rewrite_paragraphs([&](std::u32string_view text) {
    result.texts.push_back(u8(text));
    return f(std::u32string(text));
  });
  result.xml = doc.xml();
  result.body = body_of(result.xml);
  return result;
}

std::u32string mask_phone(std::u32string text) {
  for (std::size_t at; (at = text.find(U"13812345678")) != std::u32string::npos;) {
    text.replace(at, 11, U"138******78");
  }
  return text;
}

std::string run(std::string_view content) { return "<w:r>" + std::string(content) + "</w:r>"; }
std::string t(std::string_view text) {
  return "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t>";
}

struct ReadCase {
  const char* name;
  const char* paragraph;
  const char* text;
};

TEST(DocxDocument, ReadsParagraphTextAsTheUserSeesIt) {
  const ReadCase cases[] = {
      {"tabs and breaks",
       "<w:p><w:r><w:t>电话</w:t><w:tab/></w:r><w:r><w:t>1</w:t><w:br/><w:t>2</w:t><w:cr/></w:r>"
       "<w:r><w:br w:type=\"page\"/></w:r></w:p>",
       "电话\t1\n2\n\n"},
      {"entities and CDATA",
       "<w:p><w:r><w:t>a&amp;b&lt;</w:t><w:t><![CDATA[<c>]]></w:t></w:r></w:p>", "a&b<<c>"},
      {"blanks kept", "<w:p><w:r><w:t xml:space=\"preserve\">  两  </w:t></w:r></w:p>", "  两  "},
      {"hyperlink and smart tag",
       "<w:p><w:r><w:t>联系</w:t></w:r><w:hyperlink w:anchor=\"x\"><w:r><w:t>张三</w:t></w:r>"
       "</w:hyperlink><w:smartTag w:element=\"n\"><w:smartTagPr><w:attr w:val=\"v\"/>"
       "</w:smartTagPr><w:r><w:t>李四</w:t></w:r></w:smartTag></w:p>",
       "联系张三李四"},
      {"content control: content, not its properties",
       "<w:p><w:sdt><w:sdtPr><w:alias w:val=\"别名\"/><w:placeholder><w:docPart w:val=\"p\"/>"
       "</w:placeholder></w:sdtPr><w:sdtContent><w:r><w:t>内容</w:t></w:r></w:sdtContent>"
       "</w:sdt></w:p>",
       "内容"},
      {"tracked changes: insertions are text, deletions are not",
       "<w:p><w:r><w:t>甲</w:t></w:r><w:ins w:id=\"1\"><w:r><w:t>乙</w:t></w:r></w:ins>"
       "<w:del w:id=\"2\"><w:r><w:delText>丙</w:delText></w:r></w:del><w:moveFrom><w:r><w:t>丁"
       "</w:t></w:r></w:moveFrom><w:moveTo><w:r><w:t>戊</w:t></w:r></w:moveTo></w:p>",
       "甲乙戊"},
      {"fields: results are text, codes are not",
       "<w:p><w:fldSimple w:instr=\" PAGE \"><w:r><w:t>3</w:t></w:r></w:fldSimple>"
       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> HYPERLINK \"x\" "
       "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>链接</w:t>"
       "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "3链接"},
      {"hyphens", "<w:p><w:r><w:t>a</w:t><w:noBreakHyphen/><w:t>b</w:t><w:softHyphen/></w:r></w:p>",
       "a\u2011b\u00AD"},
      {"objects are not text",
       "<w:p><w:r><w:t>图</w:t><w:drawing><wp:inline xmlns:wp=\"urn:wp\"/></w:drawing></w:r>"
       "<w:bookmarkStart w:id=\"0\" w:name=\"b\"/><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>",
       "图"},
  };
  for (const ReadCase& c : cases) {
    EXPECT_THAT(rewrite(c.paragraph).texts, ElementsAre(c.text)) << c.name;
  }
}

TEST(DocxDocument, ReadsUnderWhateverPrefixTheNamespaceHas) {
  const std::string xml =
      "<?xml version=\"1.0\"?><document xmlns=\"http://schemas.openxmlformats.org/"
      "wordprocessingml/2006/main\"><body><p><r><t>默认</t><tab/></r></p></body></document>";
  DocxDocument doc(xml, "t.docx");
  std::vector<std::u32string> texts;
  doc.rewrite_paragraphs([&](std::u32string_view text) {
    texts.emplace_back(text);
    return std::u32string(U"新");
  });
  EXPECT_THAT(texts, ElementsAre(U"默认\t"));
  EXPECT_THAT(doc.xml(), HasSubstr("<p><r><t xml:space=\"preserve\">新</t></r></p>"));
}

TEST(DocxDocument, TabbedPhoneParagraphBecomesOneUnformattedRun) {
  const Rewritten r = rewrite(
      "<w:p><w:pPr><w:pStyle w:val=\"ListNumber\"/><w:jc w:val=\"center\"/></w:pPr>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>电话</w:t></w:r><w:r><w:tab/><w:t>13812345678</w:t>"
      "<w:tab/></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>备注</w:t></w:r></w:p>",
      mask_phone);
  EXPECT_EQ(r.body, "<w:p><w:pPr><w:pStyle w:val=\"ListNumber\"/><w:jc w:val=\"center\"/></w:pPr>" +
                        run(t("电话") + "<w:tab/>" + t("138******78") + "<w:tab/>" + t("备注")) +
                        "</w:p>");
}

TEST(DocxDocument, BoldParagraphLosesBoldButKeepsItsStyle) {
  const Rewritten r = rewrite(
      "<w:p w:rsidR=\"00A1\"><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:proofErr "
      "w:type=\"x\"/>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>本院</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>认为</w:t>"
      "</w:r></w:p>");
  EXPECT_EQ(r.body, "<w:p w:rsidR=\"00A1\"><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr>" +
                        run(t("本院认为")) + "</w:p>");
}

struct WriteCase {
  const char* name;
  const char* paragraph;
  std::u32string (*mask)(std::u32string);
  std::string expected;
};

std::u32string same(std::u32string text) { return text; }
std::u32string longer_name(std::u32string text) {
  if (const auto at = text.find(U"张三"); at != std::u32string::npos)
    text.replace(at, 2, U"当事人");
  return text;
}
std::u32string with_line_ends(std::u32string) { return U"a\nb\rc"; }
std::u32string swallow_line_feed(std::u32string text) {
  std::replace(text.begin(), text.end(), U'\n', U'*');
  return text;
}
std::u32string control_characters(std::u32string) { return U"a\u0001b\uFFFEc"; }
std::u32string empty(std::u32string) { return U""; }

const std::string kDrawing = "<w:drawing><wp:inline xmlns:wp=\"urn:wp\" id=\"1\"/></w:drawing>";

TEST(DocxDocument, KeepsWhatIsNotTextAtItsPlace) {
  const WriteCase cases[] = {
      {"picture between text keeps its run properties",
       "<w:p><w:r><w:t>照片</w:t></w:r><w:r><w:rPr><w:noProof/></w:rPr><w:drawing><wp:inline "
       "xmlns:wp=\"urn:wp\" id=\"1\"/></w:drawing></w:r><w:r><w:t>13812345678。</w:t></w:r></w:p>",
       mask_phone,
       "<w:p>" + run(t("照片")) + "<w:r><w:rPr><w:noProof/></w:rPr>" + kDrawing + "</w:r>" +
           run(t("138******78。")) + "</w:p>"},
      {"picture after a replacement of another length",
       "<w:p><w:r><w:t>张三</w:t><w:drawing><wp:inline xmlns:wp=\"urn:wp\" id=\"1\"/></w:drawing>"
       "<w:t>说</w:t></w:r></w:p>",
       longer_name, "<w:p>" + run(t("当事人")) + run(kDrawing) + run(t("说")) + "</w:p>"},
      {"bookmarks and comment ranges around masked text",
       "<w:p><w:r><w:t>号</w:t></w:r><w:bookmarkStart w:id=\"0\" "
       "w:name=\"b\"/><w:commentRangeStart "
       "w:id=\"1\"/><w:r><w:t>13812345678</w:t></w:r><w:bookmarkEnd w:id=\"0\"/>"
       "<w:commentRangeEnd w:id=\"1\"/><w:r><w:commentReference w:id=\"1\"/></w:r></w:p>",
       mask_phone,
       "<w:p>" + run(t("号")) + "<w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:commentRangeStart " +
           "w:id=\"1\"/>" + run(t("138******78")) + "<w:bookmarkEnd w:id=\"0\"/>" +
           "<w:commentRangeEnd w:id=\"1\"/>" + run("<w:commentReference w:id=\"1\"/>") + "</w:p>"},
      {"objects inside a hyperlink come out of it",
       "<w:p><w:hyperlink w:anchor=\"a\"><w:r><w:t>链</w:t></w:r><w:r><w:sym w:font=\"Wingdings\" "
       "w:char=\"F0FC\"/></w:r></w:hyperlink></w:p>",
       same,
       "<w:p>" + run(t("链")) + run("<w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/>") + "</w:p>"},
      {"math and alternate content are kept",
       "<w:p><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath><w:r><w:t>式</w:t><mc:AlternateContent>"
       "<mc:Choice Requires=\"w14\"/></mc:AlternateContent></w:r></w:p>",
       same,
       "<w:p><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath>" + run(t("式")) +
           run("<mc:AlternateContent><mc:Choice Requires=\"w14\"/></mc:AlternateContent>") +
           "</w:p>"},
      {"page break whose line feed survives",
       "<w:p><w:r><w:t>上</w:t><w:br w:type=\"page\"/><w:t>下</w:t><w:br/><w:cr/><w:br "
       "w:clear=\"all\"/></w:r></w:p>",
       same,
       "<w:p>" +
           run(t("上") + "<w:br w:type=\"page\"/>" + t("下") +
               "<w:br/><w:br/><w:br w:clear=\"all\"/>") +
           "</w:p>"},
      {"page break whose line feed was masked",
       "<w:p><w:r><w:t>上</w:t><w:br w:type=\"page\"/><w:t>下</w:t></w:r></w:p>", swallow_line_feed,
       "<w:p>" + run(t("上*下")) + "</w:p>"},
      {"line feeds and carriage returns become breaks", "<w:p><w:r><w:t>x</w:t></w:r></w:p>",
       with_line_ends, "<w:p>" + run(t("a") + "<w:br/>" + t("b") + "<w:br/>" + t("c")) + "</w:p>"},
      {"characters XML cannot hold", "<w:p><w:r><w:t>x</w:t></w:r></w:p>", control_characters,
       "<w:p>" + run(t("a\uFFFDb\uFFFDc")) + "</w:p>"},
      {"tracked deletion and field code go",
       "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:del><w:r><w:delText>旧</w:delText></w:r>"
       "</w:del><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>",
       same, "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr></w:p>"},
      {"emptied paragraph", "<w:p><w:r><w:t>全部</w:t></w:r></w:p>", empty, "<w:p/>"},
      {"markup in the new text is escaped", "<w:p><w:r><w:t>a&lt;b&amp;c</w:t></w:r></w:p>", same,
       "<w:p>" + run(t("a&lt;b&amp;c")) + "</w:p>"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(rewrite(c.paragraph, c.mask).body, c.expected) << c.name;
  }
}

TEST(DocxDocument, VisitsBodyParagraphsThenTableCellsButNotNestedTables) {
  const std::string cell = "<w:tc><w:tcPr/><w:p><w:r><w:t>%</w:t></w:r></w:p></w:tc>";
  const auto with = [&](std::string_view text) {
    std::string c = cell;
    return c.replace(c.find('%'), 1, text);
  };
  const std::string nested = "<w:tc><w:tbl><w:tr>" + with("内层") + "</w:tr></w:tbl><w:p/></w:tc>";
  const Rewritten r =
      rewrite("<w:p><w:r><w:t>一</w:t></w:r></w:p><w:tbl><w:tblPr/><w:tr>" + with("格1") +
              with("格2") + "</w:tr><w:tr>" + nested + with("格3") +
              "</w:tr></w:tbl><w:p><w:r><w:t>二</w:t></w:r></w:p><w:tbl><w:tr>" + with("格4") +
              "</w:tr></w:tbl>" + "<w:sdt><w:sdtContent><w:p><w:r><w:t>块</w:t></w:r></w:p>" +
              "</w:sdtContent></w:sdt>");
  EXPECT_THAT(r.texts, ElementsAre("一", "二", "格1", "格2", "", "格3", "格4"));
  EXPECT_THAT(r.body, HasSubstr("<w:tbl><w:tr>" + with("内层") + "</w:tr></w:tbl>"));
  EXPECT_THAT(r.body, HasSubstr("<w:p><w:r><w:t>块</w:t></w:r></w:p>"));
}

TEST(DocxDocument, WritesWhatItDidNotRewriteByteForByte) {
  const std::string body =
      "\r\n  <w:p><w:pPr><w:spacing w:after='0'/></w:pPr><w:r><w:t xml:space=\"preserve\">已是一段"
      "</w:t></w:r></w:p>\r\n  <!-- note --><w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>嵌套</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>"
      "</w:tc></w:tr></w:tbl>\r\n";
  const Rewritten r = rewrite(body);
  // Attribute quotes become double quotes; nothing else changes.
  std::string expected = document(body);
  expected.replace(expected.find("w:after='0'"), 11, "w:after=\"0\"");
  EXPECT_EQ(r.xml, expected);
}

TEST(DocxDocument, SurvivesDeepNesting) {
  std::string open, close;
  for (int i = 0; i < 100000; ++i) {
    open += "<w:hyperlink>";
    close += "</w:hyperlink>";
  }
  const Rewritten r = rewrite("<w:p><w:r><w:t>外</w:t></w:r>" + open + "<w:r><w:t>深</w:t></w:r>" +
                              close + "</w:p>");
  EXPECT_THAT(r.texts, ElementsAre(::testing::StartsWith("外")));
  EXPECT_THAT(r.body, HasSubstr("<w:t>深</w:t>"));  // kept, not lost
}

TEST(DocxDocument, RejectsWhatIsNotAWordDocument) {
  const struct {
    std::string xml;
    const char* message;
  } cases[] = {
      {document("<w:p><w:r><w:t>unclosed</w:r></w:p>"),
       "cannot read 'in.docx': word/document.xml is not well-formed XML"},
      {"", "cannot read 'in.docx': word/document.xml is not well-formed XML"},
      {"<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
       "wordprocessingml/2006/main\"/>",
       "cannot read 'in.docx': word/document.xml has no document body"},
      {"<html><body/></html>", "cannot read 'in.docx': word/document.xml has no document body"},
  };
  for (const auto& c : cases) {
    try {
      DocxDocument doc(c.xml, "in.docx");
      ADD_FAILURE() << "accepted " << c.xml;
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(DocxDocument, PassesOnWhatTheRewriteThrows) {
  DocxDocument doc(document("<w:p/>"), "t.docx");
  EXPECT_THROW(doc.rewrite_paragraphs([](std::u32string_view) -> std::u32string {
    throw std::runtime_error("matcher failed");
  }),
               std::runtime_error);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

std::string utf16le(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  for (const char32_t c : u32(utf8)) {  // the test texts are in the Basic Multilingual Plane
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(DocxDocument, WritesBackInTheEncodingItRead) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
      "<w:t>13812345678</w:t></w:r></w:p></w:body></w:document>";
  DocxDocument doc(utf16le(xml), "t.docx");
  doc.rewrite_paragraphs([](std::u32string_view text) { return mask_phone(std::u32string(text)); });
  std::string expected = xml;
  expected.replace(expected.find("<w:t>13812345678"), 16,
                   "<w:t xml:space=\"preserve\">138******78");
  EXPECT_EQ(doc.xml(), utf16le(expected));
}

}  // namespace
}  // namespace velmora
