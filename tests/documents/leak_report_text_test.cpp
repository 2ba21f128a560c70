// SPDX-License-Identifier: AGPL-3.0-or-later
// The leak report of a written .docx: English for the log, Chinese for the window.
#include "documents/docx/leak_report_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using ::testing::ElementsAre;

// Sets only the places and the mode; the other fields keep their defaults, so the report has a
// single line.
DocxLeaks leaks_with(std::vector<std::pair<DocxPlace, std::size_t>> places, bool thorough) {
  DocxLeaks leaks;
  leaks.thorough = thorough;
  leaks.places = std::move(places);
  return leaks;
}

TEST(DocxLeakReport, EachLineOfTheLogReadsInChineseInTheWindow) {
  DocxLeaks removed;
  removed.thorough = true;
  // Some of these names hold " and " or a remark in brackets. The Chinese reader has to take each
  // name whole instead of cutting the list at every separator.
  removed.removed = {"the zip comment", "the document variables and attached template",
                     "the thumbnail",
                     "the embedded object 'word/embeddings/oleObject1.bin' (its "
                     "picture kept)",
                     "the embedded object 'word/afchunk3.rtf'"};
  DocxLeaks unread;
  unread.unread_items = 2;
  DocxLeaks unreadable;
  unreadable.unreadable_parts = {"word/header1.xml", "word/footer1.xml"};
  // Each case fills one kind of finding and so expects one log line. The counts of several places
  // are added up: 2, 1 and 3 are reported as 6 items. The thorough flag picks the advice, either
  // to turn the mode on or to look at places it leaves alone.
  const struct {
    DocxLeaks leaks;
    const char* log;
    const char* window;
  } cases[] = {
      {leaks_with({{DocxPlace::kHeaders, 1}}, false),
       "processed_a.docx: 1 item in the headers was not masked; turn on thorough mode to mask them",
       "警告：页眉中有 1 处内容未被遮蔽；勾选“彻底模式”后再处理可一并遮蔽。"},
      // Place names that hold ", " and " and " themselves are read whole.
      {leaks_with({{DocxPlace::kFormFields, 2}, {DocxPlace::kLinks, 1}, {DocxPlace::kDrawings, 3}},
                  true),
       "processed_a.docx: 6 items in form fields, content-control names and bookmarks, link "
       "targets and tooltips and SmartArt, charts and shapes were not masked; Velmora leaves these "
       "places as they are",
       "警告：表单域、内容控件名称和书签、链接地址和屏幕提示、SmartArt、图表和形状中有 6 "
       "处内容未被遮蔽；彻底模式也不改动这些位置，请自行检查。"},
      {unread, "processed_a.docx: 2 items in places Velmora does not read",
       "警告：有 2 处内容位于 Velmora 不读取的位置，未经检查，可能未被遮蔽。"},
      {removed,
       "processed_a.docx: removed the zip comment, the document variables and attached template, "
       "the thumbnail, the embedded object 'word/embeddings/oleObject1.bin' (its picture kept) and "
       "the embedded object 'word/afchunk3.rtf'",
       "警告：已删除压缩包注释、文档变量和附加模板、缩略图、嵌入对象“word/embeddings/"
       "oleObject1.bin”（保留其显示的图片）、嵌入对象“word/afchunk3.rtf”。"},
      {unreadable,
       "processed_a.docx: word/header1.xml and word/footer1.xml could not be read to check for "
       "unmasked text",
       "警告：word/header1.xml and word/footer1.xml 无法读取，未能检查其中是否有未遮蔽的内容。"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = docx_leak_report(c.leaks, "processed_a.docx");
    // This has to be an ASSERT, because the next line reads the first element and must not run on
    // an empty list.
    ASSERT_THAT(lines, ElementsAre(c.log));
    // The window text is made from the English line alone, not from the leaks. A change to the
    // English wording therefore needs the same change in the Chinese reader.
    EXPECT_EQ(docx_leak_report_chinese(lines[0]), c.window) << c.log;
  }
}

TEST(DocxLeakReport, AFileNameWithAColonStillReads) {
  DocxLeaks leaks;
  leaks.removed = {"the thumbnail"};
  // The file name holds a colon and a space, the same separator that stands between name and
  // message. Cutting at the first one would leave "纪要.docx: removed the thumbnail", which is no
  // known message.
  const std::vector<std::string> lines = docx_leak_report(leaks, "processed_会议: 纪要.docx");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(docx_leak_report_chinese(lines[0]), "警告：已删除缩略图。");
}

TEST(DocxLeakReport, OtherLinesAreNotTakenForAReport) {
  // Several of these come close to a report: one has the right form but an unknown removed item,
  // another the full sentence with an unknown place. A right form is not enough; the names in it
  // must be known too.
  for (const char* line :
       {"processed_a.pdf: removed the JavaScript from the PDF",
        "processed_a.docx: removed something new", "a.txt is written as b.txt: the name is taken",
        "processed_a.docx: 2 items in the attic were not masked; turn on thorough mode to mask "
        "them",
        "AI recognition failed for 1 piece: names may be unmasked"}) {
    // No value means the line is not a report, which a caller can tell apart from an empty
    // translation.
    EXPECT_EQ(docx_leak_report_chinese(line), std::nullopt) << line;
  }
}

}  // namespace
}  // namespace velmora
