// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "documents/docx/docx_relationships.h"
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

MaskedText unchanged(std::u32string_view text) { return {std::u32string(text), {}}; }

Rewritten rewrite(std::string_view body, const SpanMask& mask = unchanged) {
  DocxDocument doc(document(body), "t.docx");
  Rewritten result;
  doc.rewrite_paragraphs([&](std::u32string_view text) {
    result.texts.push_back(u8(text));
    return mask(text);
  });
  result.xml = doc.xml();
  result.body = body_of(result.xml);
  return result;
}

// Replaces each occurrence of a `from` by its `to`, left to right, one span per occurrence, as a
// rule replaces each of its matches whole.
MaskedText replace_each(
    std::u32string_view text,
    std::initializer_list<std::pair<std::u32string_view, std::u32string_view>> replacements) {
  MaskedText out;
  for (std::size_t at = 0; at < text.size();) {
    bool found = false;
    for (const auto& [from, to] : replacements) {
      if (text.substr(at, from.size()) != from) continue;
      out.spans.push_back({at, at + from.size(), std::u32string(to), "test"});
      at += from.size();
      found = true;
      break;
    }
    if (!found) ++at;
  }
  out.text = apply_spans(text, out.spans);
  return out;
}

// One span over the whole text, for masks that make a text of their own.
SpanMask whole(std::u32string (*make)(std::u32string)) {
  return [make](std::u32string_view text) {
    MaskedText out{make(std::u32string(text)), {}};
    out.spans.push_back({0, text.size(), out.text, "test"});
    return out;
  };
}

MaskedText mask_phone(std::u32string_view text) {
  return replace_each(text, {{U"13812345678", U"138******78"}});
}

struct ReadCase {
  const char* name;
  const char* paragraph;
  const char* texts;  // what goes through the masking, in order, split by "|"
};

std::vector<std::string> split(std::string_view texts) {
  std::vector<std::string> out;
  for (std::size_t bar; (bar = texts.find('|')) != std::string_view::npos;) {
    out.emplace_back(texts.substr(0, bar));
    texts.remove_prefix(bar + 1);
  }
  out.emplace_back(texts);
  return out;
}

TEST(DocxDocument, ReadsParagraphTextAsTheUserSeesIt) {
  const ReadCase cases[] = {
      {"tabs and breaks",
       "<w:p><w:r><w:t>电话</w:t><w:tab/></w:r><w:r><w:t>1</w:t><w:br/><w:t>2</w:t><w:cr/></w:r>"
       "<w:r><w:br w:type=\"page\"/></w:r></w:p>",
       "电话\t1\n2\n\n"},
      {"entities and CDATA",
       "<w:p><w:r><w:t>a&amp;b&lt;</w:t><w:t><![CDATA[<c>]]></w:t></w:r></w:p>", "a&b<<c>"},
      {"blanks kept", "<w:p><w:r><w:t xml:space=\"preserve\">  两  </w:t></w:r></w:p>", "  两  "},
      // Readers drop the blanks at the ends of a text element that does not preserve space.
      {"unpreserved edge blanks are not text",
       "<w:p><w:r><w:t>Tel: 1381234</w:t><w:t> 5678</w:t></w:r><w:r><w:t>\t甲 乙\n</w:t>"
       "<w:t>   </w:t><w:t xml:space=\"preserve\"> 丙 </w:t></w:r></w:p>",
       "Tel: 13812345678甲 乙 丙 "},
      {"deleted text is read the same way",
       "<w:p><w:del w:id=\"1\"><w:r><w:delText>1381234 </w:delText><w:delText> 5678</w:delText>"
       "</w:r></w:del></w:p>",
       "|13812345678"},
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
      // Deleted text and the arguments of field codes are masked after the paragraph's text.
      {"tracked changes: insertions are text, deletions are not",
       "<w:p><w:r><w:t>甲</w:t></w:r><w:ins w:id=\"1\"><w:r><w:t>乙</w:t></w:r></w:ins>"
       "<w:del w:id=\"2\"><w:r><w:delText>丙</w:delText></w:r></w:del><w:moveFrom><w:r><w:t>丁"
       "</w:t></w:r></w:moveFrom><w:moveTo><w:r><w:t>戊</w:t></w:r></w:moveTo></w:p>",
       "甲乙戊|丙丁"},
      {"fields: results are text, codes are not",
       "<w:p><w:fldSimple w:instr=\" PAGE \"><w:r><w:t>3</w:t></w:r></w:fldSimple>"
       "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> HYPERLINK \"x\" "
       "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>链接</w:t>"
       "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "3链接|x"},
      {"a non-breaking hyphen reads as a hyphen, an optional one as nothing",
       "<w:p><w:r><w:t>a</w:t><w:noBreakHyphen/><w:t>b</w:t><w:softHyphen/><w:t>c</w:t></w:r></"
       "w:p>",
       "a-bc"},
      {"objects are not text",
       "<w:p><w:r><w:t>图</w:t><w:drawing><wp:inline xmlns:wp=\"urn:wp\"/></w:drawing></w:r>"
       "<w:bookmarkStart w:id=\"0\" w:name=\"b\"/><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>",
       "图"},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(rewrite(c.paragraph).texts, split(c.texts)) << c.name;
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
    return MaskedText{U"新", {{0, text.size(), U"新", "test"}}};
  });
  EXPECT_THAT(texts, ElementsAre(U"默认\t"));
  EXPECT_THAT(doc.xml(), HasSubstr("<p><r><t>新</t></r></p>"));
}

// A phone number, an address, and a name where it stands in prose (as the recognizer finds names
// in sentences, not in addresses).
MaskedText mask_contacts(std::u32string_view text) {
  if (text.find(U'/') != std::u32string::npos) {
    return replace_each(
        text, {{U"13812345678", U"138******78"}, {U"zhang@example.com", U"z***@example***"}});
  }
  return replace_each(text, {{U"13812345678", U"138******78"},
                             {U"zhang@example.com", U"z***@example***"},
                             {U"张三", U"**"}});
}

struct WriteCase {
  const char* name;
  std::string paragraph;
  SpanMask mask;
  std::string expected;
};

MaskedText longer_name(std::u32string_view text) {
  return replace_each(text, {{U"张三", U"当事人"}});
}
MaskedText shorter_number(std::u32string_view text) {
  return replace_each(text, {{U"1234", U"*"}});
}
MaskedText name_with_blank(std::u32string_view text) {
  return replace_each(text, {{U"张三", U"某 "}});
}
MaskedText swallow_case_number(std::u32string_view text) {
  return replace_each(text, {{U"\n（2023）京0105民初12345号\n", U"****"}});
}
MaskedText mask_mac(std::u32string_view text) {
  return replace_each(text, {{U"00-1A-2B-3C-4D-5E", std::u32string(16, U'*')}});
}
MaskedText swallow_line_feed(std::u32string_view text) {
  return replace_each(text, {{U"\n", U"*"}});
}
std::u32string with_line_ends(std::u32string) { return U"a\nb\rc"; }
std::u32string control_characters(std::u32string) { return U"a\u0001b\uFFFEc"; }
std::u32string markup(std::u32string) { return U"a<b&c"; }
std::u32string empty(std::u32string) { return U""; }
std::u32string fill(std::u32string) { return U"新"; }

void expect_rewrites(const std::vector<WriteCase>& cases) {
  for (const WriteCase& c : cases) {
    EXPECT_EQ(rewrite(c.paragraph, c.mask).body, c.expected) << c.name;
  }
}

const std::string kBold = "<w:rPr><w:b/></w:rPr>";
const std::string kFangsong =
    "<w:rPr><w:rFonts w:eastAsia=\"仿宋_GB2312\"/><w:sz w:val=\"32\"/></w:rPr>";
const std::string kHidden = "<w:rPr><w:vanish/></w:rPr>";
const std::string kDrawing = "<w:drawing><wp:inline xmlns:wp=\"urn:wp\" id=\"1\"/></w:drawing>";

TEST(DocxDocument, MasksEachCharacterInTheRunItCameFrom) {
  const std::string p_pr =
      "<w:pPr><w:pStyle w:val=\"ListNumber\"/><w:jc w:val=\"center\"/></w:pPr>";
  expect_rewrites({
      // A replacement goes where the first character it replaces stood; the others leave their
      // runs, which keep their formatting for what follows.
      {"phone split over a bold and an East Asian font run",
       "<w:p><w:r>" + kBold + "<w:t>电话1381234</w:t></w:r><w:r>" + kFangsong +
           "<w:t>5678</w:t></w:r></w:p>",
       mask_phone,
       "<w:p><w:r>" + kBold + "<w:t>电话138******78</w:t></w:r><w:r>" + kFangsong + "</w:r></w:p>"},
      {"only the replaced characters move",
       "<w:p><w:r>" + kBold + "<w:t>电话1381234</w:t></w:r><w:r>" + kFangsong +
           "<w:t>5678，张</w:t></w:r><w:r><w:t>三</w:t></w:r></w:p>",
       mask_contacts,
       "<w:p><w:r>" + kBold + "<w:t>电话138******78</w:t></w:r><w:r>" + kFangsong +
           "<w:t>，**</w:t></w:r><w:r/></w:p>"},
      {"tabs stay tab elements, paragraph properties stay",
       "<w:p>" + p_pr + "<w:r>" + kBold +
           "<w:t>电话</w:t></w:r><w:r><w:tab/><w:t>13812345678</w:t>" +
           "<w:tab/></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>备注</w:t></w:r></w:p>",
       mask_phone,
       "<w:p>" + p_pr + "<w:r>" + kBold +
           "<w:t>电话</w:t></w:r><w:r><w:tab/><w:t>138******78</w:t>" +
           "<w:tab/></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>备注</w:t></w:r></w:p>"},
      {"hidden text stays hidden", "<w:p><w:r>" + kHidden + "<w:t>13812345678</w:t></w:r></w:p>",
       mask_phone, "<w:p><w:r>" + kHidden + "<w:t>138******78</w:t></w:r></w:p>"},
      {"links, controls, insertions, moves and simple fields keep their text inside",
       "<w:p><w:hyperlink w:anchor=\"a\"><w:r><w:t>138</w:t></w:r></w:hyperlink><w:sdt><w:sdtPr/>"
       "<w:sdtContent><w:r><w:t>12</w:t></w:r></w:sdtContent></w:sdt><w:ins w:id=\"1\"><w:r><w:t>34"
       "</w:t></w:r></w:ins><w:moveTo w:id=\"2\"><w:r><w:t>56</w:t></w:r></w:moveTo><w:fldSimple "
       "w:instr=\" PAGE \"><w:r><w:t>78</w:t></w:r></w:fldSimple></w:p>",
       mask_phone,
       "<w:p><w:hyperlink w:anchor=\"a\"><w:r><w:t>138******78</w:t></w:r></w:hyperlink><w:sdt>"
       "<w:sdtPr/><w:sdtContent><w:r/></w:sdtContent></w:sdt><w:ins w:id=\"1\"><w:r/></w:ins>"
       "<w:moveTo w:id=\"2\"><w:r/></w:moveTo><w:fldSimple w:instr=\" PAGE \"><w:r/></w:fldSimple>"
       "</w:p>"},
      {"bookmarks, comment anchors, pictures and footnote marks between masked characters",
       "<w:p><w:r><w:t>号138</w:t></w:r><w:bookmarkStart w:id=\"0\" w:name=\"b\"/>"
       "<w:commentRangeStart "
       "w:id=\"1\"/><w:r><w:t>1234</w:t></w:r><w:r><w:rPr><w:noProof/></w:rPr>" +
           kDrawing +
           "</w:r><w:r><w:t>5678</w:t></w:r><w:bookmarkEnd w:id=\"0\"/>"
           "<w:commentRangeEnd w:id=\"1\"/><w:r><w:commentReference w:id=\"1\"/>"
           "<w:footnoteReference w:id=\"2\"/></w:r></w:p>",
       mask_phone,
       "<w:p><w:r><w:t>号138******78</w:t></w:r><w:bookmarkStart w:id=\"0\" w:name=\"b\"/>"
       "<w:commentRangeStart "
       "w:id=\"1\"/><w:r/><w:r><w:rPr><w:noProof/></w:rPr>" +
           kDrawing +
           "</w:r><w:r/><w:bookmarkEnd w:id=\"0\"/>"
           "<w:commentRangeEnd w:id=\"1\"/><w:r><w:commentReference w:id=\"1\"/>"
           "<w:footnoteReference w:id=\"2\"/></w:r></w:p>"},
      {"page break whose line feed survives",
       "<w:p><w:r><w:t>上</w:t><w:br w:type=\"page\"/><w:t>13812345678</w:t></w:r></w:p>",
       mask_phone,
       "<w:p><w:r><w:t>上</w:t><w:br w:type=\"page\"/><w:t>138******78</w:t></w:r></w:p>"},
      {"a number with an optional hyphen in it",
       "<w:p><w:r><w:t>1381234</w:t><w:softHyphen/><w:t>5678</w:t></w:r></w:p>", mask_phone,
       "<w:p><w:r><w:t>138******78</w:t><w:softHyphen/></w:r></w:p>"},
      {"a masked break becomes text in its run",
       "<w:p><w:r><w:t>上</w:t><w:br w:type=\"page\"/><w:t>下</w:t></w:r></w:p>", swallow_line_feed,
       "<w:p><w:r><w:t>上</w:t><w:t>*</w:t><w:t>下</w:t></w:r></w:p>"},
  });
}

TEST(DocxDocument, PutsAReplacementOfAnotherLengthWhereItsSpanBegins) {
  expect_rewrites({
      {"longer: into the first run of the span, the others lose their characters",
       "<w:p><w:r>" + kBold + "<w:t>张</w:t></w:r><w:r><w:t>三说</w:t></w:r></w:p>", longer_name,
       "<w:p><w:r>" + kBold + "<w:t>当事人</w:t></w:r><w:r><w:t>说</w:t></w:r></w:p>"},
      {"shorter, with a picture inside the span",
       "<w:p><w:r><w:t>甲12</w:t></w:r><w:r>" + kDrawing + "</w:r><w:r>" + kBold +
           "<w:t>34乙</w:t></w:r></w:p>",
       shorter_number,
       "<w:p><w:r><w:t>甲*</w:t></w:r><w:r>" + kDrawing + "</w:r><w:r>" + kBold +
           "<w:t>乙</w:t></w:r></w:p>"},
      {"a span that begins at a break: the break holds the mask, emptied text goes",
       "<w:p><w:r><w:t>案号：</w:t><w:br/></w:r><w:r>" + kBold +
           "<w:t>（2023）京0105民初12345号</w:t></w:r><w:r><w:br/><w:t>原告</w:t></w:r></w:p>",
       swallow_case_number,
       "<w:p><w:r><w:t>案号：</w:t><w:t>****</w:t></w:r><w:r>" + kBold +
           "</w:r><w:r><w:t>原告</w:t></w:r></w:p>"},
      {"a MAC address typed with non-breaking hyphens",
       "<w:p><w:r><w:t>MAC 00</w:t><w:noBreakHyphen/><w:t>1A</w:t><w:noBreakHyphen/><w:t>2B</w:t>"
       "<w:noBreakHyphen/><w:t>3C</w:t><w:noBreakHyphen/><w:t>4D</w:t><w:noBreakHyphen/>"
       "<w:t>5E</w:t></w:r></w:p>",
       mask_mac, "<w:p><w:r><w:t>MAC ****************</w:t></w:r></w:p>"},
      {"line feeds and carriage returns become breaks", "<w:p><w:r><w:t>x</w:t></w:r></w:p>",
       whole(with_line_ends),
       "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r></w:p>"},
      {"emptied paragraph keeps its runs",
       "<w:p><w:r>" + kBold + "<w:t>全部</w:t><w:tab/></w:r></w:p>", whole(empty),
       "<w:p><w:r>" + kBold + "</w:r></w:p>"},
      {"a paragraph without text gets a run", "<w:p><w:pPr/></w:p>", whole(fill),
       "<w:p><w:pPr/><w:r><w:t>新</w:t></w:r></w:p>"},
  });
}

// A review may keep only some of the masking's spans: the paragraph then gets just those, whatever
// the masked text says.
TEST(DocxDocument, ReplacesExactlyTheSpansItIsGiven) {
  const std::string paragraph =
      "<w:p><w:r>" + kBold +
      "<w:t>张三 13812345678</w:t></w:r><w:r><w:t> zhang@example.com</w:t>"
      "</w:r></w:p>";
  const struct {
    const char* name;
    std::vector<std::size_t> kept;  // which of the three spans stay
    std::string expected;
  } cases[] = {
      {"all",
       {0, 1, 2},
       "<w:p><w:r>" + kBold +
           "<w:t>** 138******78</w:t></w:r><w:r><w:t> z***@example***</w:t>"
           "</w:r></w:p>"},
      {"the number only",
       {1},
       "<w:p><w:r>" + kBold +
           "<w:t>张三 138******78</w:t></w:r><w:r><w:t> zhang@example.com</w:t>"
           "</w:r></w:p>"},
      {"none", {}, paragraph},
  };
  for (const auto& c : cases) {
    const SpanMask reviewed = [&](std::u32string_view text) {
      MaskedText all = mask_contacts(text);
      EXPECT_EQ(all.spans.size(), 3u);
      std::vector<MaskSpan> kept;
      for (const std::size_t k : c.kept) kept.push_back(all.spans[k]);
      return MaskedText{apply_spans(text, kept), kept};
    };
    EXPECT_EQ(rewrite(paragraph, reviewed).body, c.expected) << c.name;
  }
}

TEST(DocxDocument, RefusesSpansThatDoNotFitTheText) {
  const struct {
    const char* name;
    MaskedText masked;
  } cases[] = {
      {"a span past the end", {U"*", {{0, 12, U"*", "test"}}}},
      {"spans out of order", {U"**345678", {{4, 5, U"*", "test"}, {0, 3, U"*", "test"}}}},
      {"a masked text the spans do not make", {U"*", {{0, 3, U"*", "test"}}}},
  };
  for (const auto& c : cases) {
    DocxDocument doc(document("<w:p><w:r><w:t>13812345678</w:t></w:r></w:p>"), "t.docx");
    EXPECT_THROW(doc.rewrite_paragraphs([&](std::u32string_view) { return c.masked; }),
                 std::invalid_argument)
        << c.name;
  }
}

TEST(DocxDocument, WritesNewTextAsXmlCanHoldIt) {
  expect_rewrites({
      {"characters XML cannot hold", "<w:p><w:r><w:t>x</w:t></w:r></w:p>",
       whole(control_characters), "<w:p><w:r><w:t>a\uFFFDb\uFFFDc</w:t></w:r></w:p>"},
      {"markup is escaped", "<w:p><w:r><w:t>x</w:t></w:r></w:p>", whole(markup),
       "<w:p><w:r><w:t>a&lt;b&amp;c</w:t></w:r></w:p>"},
      {"blanks readers never showed stay unshown", "<w:p><w:r><w:t> 13812345678 </w:t></w:r></w:p>",
       mask_phone, "<w:p><w:r><w:t> 138******78 </w:t></w:r></w:p>"},
      {"a number split by a blank readers drop is masked as the number it shows",
       "<w:p><w:r><w:t>Tel: 1381234</w:t></w:r><w:r><w:t> 5678</w:t></w:r></w:p>", mask_phone,
       "<w:p><w:r><w:t>Tel: 138******78</w:t></w:r><w:r/></w:p>"},
      {"preserved blanks stay preserved",
       "<w:p><w:r><w:t xml:space=\"preserve\"> 13812345678</w:t></w:r></w:p>", mask_phone,
       "<w:p><w:r><w:t xml:space=\"preserve\"> 138******78</w:t></w:r></w:p>"},
      {"a blank the new text brings to an end is preserved, unshown ones stay out",
       "<w:p><w:r><w:t> 张三</w:t></w:r></w:p>", name_with_blank,
       "<w:p><w:r><w:t xml:space=\"preserve\">某 </w:t></w:r></w:p>"},
  });
}

// Whatever the masking makes of a paragraph, reading the rewritten paragraph gives that text back:
// replacements of every length over every kind of piece, with tabs and line feeds brought in.
TEST(DocxDocument, RewrittenParagraphReadsBackAsTheMaskedText) {
  const std::string paragraph =
      "<w:p><w:r>" + kBold +
      "<w:t>甲13812</w:t><w:tab/><w:t xml:space=\"preserve\"> 345 </w:t></w:r>"
      "<w:hyperlink w:anchor=\"a\"><w:r><w:t>67乙</w:t><w:br/></w:r></w:hyperlink><w:r><w:t>a</w:t>"
      "<w:noBreakHyphen/><w:t>b</w:t><w:softHyphen/><w:t>丙丁</w:t></w:r><w:ins w:id=\"1\"><w:r>"
      "<w:t>戊</w:t></w:r></w:ins></w:p>";
  const std::u32string pool = U"*某-\t\n x1";
  std::mt19937 random(20240101);
  for (int round = 0; round < 2000; ++round) {
    std::u32string masked;
    const auto mask = [&](std::u32string_view text) {
      // Up to three spans anywhere, of any length, empty ones included, replaced by anything.
      std::vector<MaskSpan> spans;
      for (int edits = 1 + static_cast<int>(random() % 3); edits-- > 0;) {
        const std::size_t at = random() % (text.size() + 1);
        const std::size_t length = std::min<std::size_t>(random() % 6, text.size() - at);
        std::u32string by;
        for (std::size_t n = random() % 7; n-- > 0;) by += pool[random() % pool.size()];
        const bool overlaps = std::any_of(spans.begin(), spans.end(), [&](const MaskSpan& s) {
          return at < s.end && s.start < at + length;
        });
        if (!overlaps) spans.push_back({at, at + length, by, "test"});
      }
      std::sort(spans.begin(), spans.end(), [](const MaskSpan& a, const MaskSpan& b) {
        return std::pair(a.start, a.end) < std::pair(b.start, b.end);
      });
      masked = apply_spans(text, spans);
      return MaskedText{masked, spans};
    };
    DocxDocument doc(document(paragraph), "t.docx");
    doc.rewrite_paragraphs(mask);
    DocxDocument again(doc.xml(), "t.docx");
    std::vector<std::u32string> read;
    again.rewrite_paragraphs([&](std::u32string_view text) {
      read.emplace_back(text);
      return unchanged(text);
    });
    // A carriage return comes back as the line break it was written as.
    std::replace(masked.begin(), masked.end(), U'\r', U'\n');
    ASSERT_EQ(read, std::vector<std::u32string>{masked}) << "round " << round;
  }
}

TEST(DocxDocument, MasksWhatAReaderCanShowBesidesTheText) {
  const std::string begin = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
  const std::string separate = "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
  const std::string end = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  expect_rewrites({
      {"deleted text, over several runs, in place",
       "<w:p><w:r><w:t>电话</w:t></w:r><w:del w:id=\"1\"><w:r>" + kBold +
           "<w:delText>1381234</w:delText></w:r><w:r><w:delText>5678</w:delText></w:r></w:del></"
           "w:p>",
       mask_contacts,
       "<w:p><w:r><w:t>电话</w:t></w:r><w:del w:id=\"1\"><w:r>" + kBold +
           "<w:delText>138******78</w:delText></w:r><w:r/></w:del></w:p>"},
      {"text moved away",
       "<w:p><w:moveFrom w:id=\"1\"><w:r><w:t>13812345678</w:t></w:r></w:moveFrom></w:p>",
       mask_contacts,
       "<w:p><w:moveFrom w:id=\"1\"><w:r><w:t>138******78</w:t></w:r></w:moveFrom></w:p>"},
      {"a field code split over runs",
       "<w:p>" + begin +
           "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"mailto:zhang@"
           "</w:instrText></w:r><w:r><w:instrText>example.com\" </w:instrText></w:r>" +
           separate + "<w:r><w:t>邮件</w:t></w:r>" + end + "</w:p>",
       mask_contacts,
       "<w:p>" + begin +
           "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"mailto:z***@example***"
           "</w:instrText></w:r><w:r><w:instrText>\" </w:instrText></w:r>" +
           separate + "<w:r><w:t>邮件</w:t></w:r>" + end + "</w:p>"},
      {"a field code that spells out its masked result",
       "<w:p>" + begin +
           "<w:r><w:instrText> HYPERLINK \"http://example.cn/张三\" </w:instrText>"
           "</w:r>" +
           separate + "<w:r><w:t>张三</w:t></w:r>" + end + "</w:p>",
       mask_contacts,
       "<w:p>" + begin +
           "<w:r><w:instrText> HYPERLINK \"http://example.cn/**\" </w:instrText>"
           "</w:r>" +
           separate + "<w:r><w:t>**</w:t></w:r>" + end + "</w:p>"},
      {"a nested field's code and the code of a field begun in an earlier paragraph",
       "<w:p><w:r><w:instrText>13812345678 </w:instrText></w:r>" + separate + end + begin +
           "<w:r><w:instrText> IF </w:instrText></w:r>" + begin +
           "<w:r><w:instrText> PAGE </w:instrText></w:r>" + end +
           "<w:r><w:instrText> = 13812345678 </w:instrText></w:r>" + end + "</w:p>",
       mask_contacts,
       "<w:p><w:r><w:instrText>138******78 </w:instrText></w:r>" + separate + end + begin +
           "<w:r><w:instrText> IF </w:instrText></w:r>" + begin +
           "<w:r><w:instrText> PAGE </w:instrText></w:r>" + end +
           "<w:r><w:instrText> = 138******78 </w:instrText></w:r>" + end + "</w:p>"},
      {"a simple field's code",
       "<w:p><w:fldSimple w:instr=\" HYPERLINK &quot;tel:13812345678&quot; \"><w:r><w:t>拨打</w:t>"
       "</w:r></w:fldSimple></w:p>",
       mask_contacts,
       "<w:p><w:fldSimple w:instr=\" HYPERLINK &quot;tel:138******78&quot; \"><w:r><w:t>拨打</w:t>"
       "</w:r></w:fldSimple></w:p>"},
  });
}

TEST(DocxDocument, MasksTheTargetsOfTheVisitedParagraphsLinks) {
  const auto relationship = [](const char* id, const char* target) {
    return std::string("<Relationship Id=\"") + id +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "hyperlink\" Target=\"" +
           target + "\" TargetMode=\"External\"/>";
  };
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
      relationship("rId1", "mailto:zhang@example.com") +
      relationship("rId2", "http://example.cn/%E5%BC%A0%E4%B8%89") +
      relationship("rId3", "https://example.com/") + relationship("rId4", "tel:13812345678") +
      "<Relationship Id=\"rId5\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/styles\" Target=\"styles.xml\"/></Relationships>";
  const auto link = [](const char* id, const char* text) {
    return std::string("<w:hyperlink xmlns:r=\"urn:r\" r:id=\"") + id + "\"><w:r><w:t>" + text +
           "</w:t></w:r></w:hyperlink>";
  };
  const std::string body =
      "<w:p>" + link("rId1", "zhang@example.com") + "</w:p><w:p>" + link("rId2", "张三") +
      "</w:p><w:p>" + link("rId3", "网站") + "</w:p><w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p>" +
      link("rId4", "电话") + "</w:p></w:tc></w:tr></w:tbl><w:p/></w:tc>" + "</w:tr></w:tbl>";
  const SpanMask mask = mask_contacts;

  DocxRelationships links(rels, "word/_rels/document.xml.rels", "word/document.xml", "t.docx");
  DocxDocument doc(document(body), "t.docx");
  doc.rewrite_paragraphs(mask, &links);
  EXPECT_TRUE(links.changed());
  std::string expected = rels;
  expected.replace(expected.find("zhang@example.com"), 17, "z***@example***");
  // The recognizer misses the name in the address; the link shows it, so it goes all the same.
  expected.replace(expected.find("%E5%BC%A0%E4%B8%89"), 18, "**");
  EXPECT_EQ(links.xml(), expected);

  DocxRelationships untouched(rels, "word/_rels/document.xml.rels", "word/document.xml", "t.docx");
  DocxDocument same(document("<w:p>" + link("rId3", "网站") + "</w:p>"), "t.docx");
  same.rewrite_paragraphs(mask, &untouched);
  EXPECT_FALSE(untouched.changed());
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

TEST(DocxDocument, ReadsAndMasksTextNestedAtAnyDepth) {
  std::string open, close;
  for (int i = 0; i < 100000; ++i) {
    open += i % 2 ? "<w:hyperlink>" : "<w:smartTag w:element=\"x\">";
    close.insert(0, i % 2 ? "</w:hyperlink>" : "</w:smartTag>");
  }
  const Rewritten r = rewrite("<w:p><w:r><w:t>外</w:t></w:r>" + open +
                                  "<w:r><w:t>13812345678</w:t></w:r>" + close + "</w:p>",
                              mask_phone);
  EXPECT_THAT(r.texts, ElementsAre("外13812345678"));
  EXPECT_THAT(r.body, HasSubstr("<w:t>138******78</w:t>"));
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
      {"<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
           document("<w:p><w:r><w:t>&x;</w:t></w:r></w:p>").substr(kHead.find("<w:document")),
       "cannot read 'in.docx': word/document.xml declares a document type (DOCTYPE)"},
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
  EXPECT_THROW(doc.rewrite_paragraphs([](std::u32string_view) -> MaskedText {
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
  doc.rewrite_paragraphs(mask_phone);
  std::string expected = xml;
  expected.replace(expected.find("13812345678"), 11, "138******78");
  EXPECT_EQ(doc.xml(), utf16le(expected));
}

}  // namespace
}  // namespace velmora
