// SPDX-License-Identifier: AGPL-3.0-or-later
// .pdf processing: page text in reading order, empty pages skipped, and PDFs that cannot be read.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/pdf/pdf_masking.h"
#include "documents/pdf/pdf_text_extractor.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::read_bytes;
using test::write_bytes;
using ::testing::HasSubstr;

fs::path fixture(const char* name) { return fs::path(VELMORA_TEST_FIXTURES) / "pdf" / name; }

class ProcessPdf : public ::testing::Test {
 protected:
  SensitiveWordFilter filter_{nullptr};
  fs::path dir_ = make_temp_dir("pdf");
};

TEST_F(ProcessPdf, PageTextComesInReadingOrderWithoutPopplersPageBreak) {
  const PdfTextExtractor pdf(fixture("case_number.pdf"));
  ASSERT_EQ(pdf.page_count(), 1);
  EXPECT_EQ(pdf.page_text(0), U"民事判决书\n（2023）京0105民初12345号\n原告：李四");
}

// The gap that Chinese typesetting leaves between ideographs and digits is no space of the text:
// read as one, it split the case number and the address so that neither was masked.
TEST_F(ProcessPdf, DigitsSetApartFromChineseTextReadJoinedAndAreMasked) {
  const PdfTextExtractor pdf(fixture("autospaced.pdf"));
  EXPECT_EQ(pdf.page_text(0),
            U"案号：（2023）京0105民初12345号\n住址：上海市浦东新区世纪大道100号\n"
            U"电话13812345678 words 12 apart");
  const fs::path written = filter_.process_pdf(fixture("autospaced.pdf"), dir_ / "processed_a.pdf");
  EXPECT_EQ(read_bytes(written), "案号：" + std::string(18, '*') + "\n住址：" +
                                     std::string(14, '*') +
                                     "号\n电话138******78 words 12 apart\n\n");
}

// A glyph that a font maps to U+0000 once ended the page's text there. The NUL itself is dropped:
// the phone number around it is masked as one number.
TEST_F(ProcessPdf, NulInAPageKeepsTheRestOfThePage) {
  const fs::path written =
      filter_.process_pdf(fixture("nul_in_text.pdf"), dir_ / "processed_nul.pdf");
  EXPECT_EQ(read_bytes(written), "Tel 139******78 end\nafter the nul\n\n");
}

// The reader in this process, the fallback where no helper can run, reads what the helper reads.
TEST_F(ProcessPdf, InProcessReaderGivesThePagesOfTheHelper) {
  for (const char* name : {"case_number.pdf", "pages_with_blank.pdf", "nul_in_text.pdf"}) {
    const auto bounded = open_bounded_pdf(fixture(name));
    const auto in_process = open_pdf_in_process(fixture(name));
    for (;;) {
      const auto page = bounded->next_page();
      EXPECT_EQ(page, in_process->next_page()) << name;
      if (!page) break;
    }
  }
}

TEST_F(ProcessPdf, WritesTheTextFileAndReturnsItsPath) {
  const fs::path written =
      filter_.process_pdf(fixture("case_number.pdf"), dir_ / "processed_a.pdf");
  EXPECT_EQ(written, dir_ / "processed_a.txt");
  EXPECT_FALSE(fs::exists(dir_ / "processed_a.pdf"));
  EXPECT_TRUE(fs::exists(written));
}

TEST_F(ProcessPdf, CaseNumberKeepsTheLineFeedsOfThePage) {
  const fs::path written =
      filter_.process_pdf(fixture("case_number.pdf"), dir_ / "processed_a.pdf");
  EXPECT_EQ(read_bytes(written), "民事判决书\n" + std::string(18, '*') + "\n原告：李四\n\n");
}

TEST_F(ProcessPdf, SkipsPagesWithoutTextAndMasksEachPage) {
  filter_.update_sensitive_words(WordMap{{U"秘密词", U"***"}});
  const fs::path written =
      filter_.process_pdf(fixture("pages_with_blank.pdf"), dir_ / "processed_b.pdf");
  EXPECT_EQ(read_bytes(written), "第一页\n\n第三页 ***\n\n");
}

TEST_F(ProcessPdf, ScannedPagesGiveAnEmptyTextFile) {
  const fs::path written = filter_.process_pdf(fixture("scan.pdf"), dir_ / "processed_scan.pdf");
  EXPECT_EQ(read_bytes(written), "");
}

// A font whose characters are its glyph numbers gives control characters for what the page shows
// («Tel 13812345678 end»): no rule reads them, so the page counts as one without text, for OCR
// or for the warning, instead of passing for a page with nothing to mask.
TEST_F(ProcessPdf, PageOfGlyphNumbersCountsAsAPageWithoutText) {
  EXPECT_EQ(PdfTextExtractor(fixture("glyph_numbers.pdf")).page_text(0), U"");
  FileSummary summary;
  const fs::path written = filter_.process_file(fixture("glyph_numbers.pdf"), dir_, &summary,
                                                ProcessOptions{.ocr = false});
  EXPECT_EQ(read_bytes(written), "");
  EXPECT_EQ(summary.warnings,
            std::vector<std::string>{"processed_glyph_numbers.txt: page 1 of glyph_numbers.pdf "
                                     "has no text to read (scanned images?) and is not in the "
                                     "output"});
}

TEST(GlyphNumberText, TellsGlyphNumbersFromText) {
  const struct {
    std::u32string text;
    bool glyph_numbers;
  } cases[] = {
      {U"", false},
      {U"民事判决书\n\t原告：李四\f", false},
      {U"\x11\x13\x18\x11\x12", true},
      {U"4EL \x11\x13\x18\x11\x12\x13\x14\x15\x16\x17\x18 END", true},
      {U"\uFFFD\uFFFD\uFFFD\uFFFD", true},
      // A stray one or two in a page of text are not the page's whole font.
      {U"电话\x01号码\uFFFD", false},
      {std::u32string(60, U'字') + U"\x01\x02\x03", false},
      {std::u32string(57, U'字') + U"\x01\x02\x03", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_glyph_number_text(c.text), c.glyph_numbers) << test::u8(c.text);
  }
}

// A page without text is most often a scan: what it shows is neither read nor masked, and the
// user is told rather than handed an output that looks complete.
TEST_F(ProcessPdf, PagesWithoutTextAreWarnedAboutByNumber) {
  const struct {
    const char* fixture;
    std::vector<std::string> warnings;
  } cases[] = {
      {"scan.pdf",
       {"processed_scan.txt: pages 1-2 of scan.pdf have no text to read (scanned images?) and are "
        "not in the output"}},
      {"pages_with_blank.pdf",
       {"processed_pages_with_blank.txt: page 2 of pages_with_blank.pdf has no text to read "
        "(scanned images?) and is not in the output"}},
      {"case_number.pdf", {}},
  };
  for (const auto& c : cases) {
    FileSummary summary;
    filter_.process_file(fixture(c.fixture), dir_, &summary);
    EXPECT_EQ(summary.warnings, c.warnings) << c.fixture;
  }
}

TEST_F(ProcessPdf, UnreadablePdfsFailWithAMessageAndWriteNothing) {
  write_bytes(dir_ / "text.pdf", "this is plain text, not a PDF\n");
  write_bytes(dir_ / "empty.pdf", "");
  fs::create_directories(dir_ / "folder.pdf");
  const struct {
    fs::path input;
    const char* problem;
  } cases[] = {
      {fixture("encrypted.pdf"), "protected by a password"},
      {fixture("truncated.pdf"), "not a readable PDF"},
      {fixture("broken_page_tree.pdf"), "no page can be found in it"},
      {dir_ / "text.pdf", "not a readable PDF"},
      {dir_ / "empty.pdf", "the file is empty"},
      {dir_ / "missing.pdf", "does not exist"},
      {dir_ / "folder.pdf", "is a directory"},
  };
  const fs::path out = dir_ / "out" / "processed_x.pdf";
  fs::create_directories(out.parent_path());
  for (const auto& c : cases) {
    try {
      filter_.process_pdf(c.input, out);
      ADD_FAILURE() << c.input << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("'" + c.input.string() + "'"));
      EXPECT_THAT(e.what(), HasSubstr(c.problem));
    }
    EXPECT_TRUE(fs::is_empty(out.parent_path())) << c.input;
  }
}

// Decompression bombs: a few kilobytes that inflate to gigabytes of page content. Each bound ends
// the file with a message; no output is made when nothing was read.
TEST_F(ProcessPdf, HostilePdfFailsWhenABoundIsHit) {
  const PdfReadLimits defaults;
  PdfReadLimits short_pages;
  short_pages.page_time = std::chrono::seconds(1);
  PdfReadLimits little_processor_time;
  little_processor_time.cpu_time = std::chrono::seconds(1);
  PdfReadLimits small_pages;
  small_pages.page_text_bytes = 16;
  const struct {
    const char* pdf;
    PdfReadLimits limits;
    std::string problem;
  } cases[] = {
      {"memory_bomb.pdf", defaults, "(page 1): reading it needs more than 1024 MB of memory"},
      {"time_bomb.pdf", short_pages, "(page 1): reading the page took longer than 1 s"},
      {"time_bomb.pdf", little_processor_time, "took more than 1 s of processor time"},
      {"case_number.pdf", small_pages, "(page 1): the page holds more than 16 bytes of text"},
  };
  const TextMask unchanged = [](std::u32string_view text) { return std::u32string(text); };
  const fs::path out = dir_ / "out" / "processed_bomb.txt";
  fs::create_directories(out.parent_path());
  for (const auto& c : cases) {
    try {
      mask_pdf_file(fixture(c.pdf), out, unchanged, c.limits);
      ADD_FAILURE() << c.pdf << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("cannot read '" + fixture(c.pdf).string() + "'"));
      EXPECT_THAT(e.what(), HasSubstr(c.problem));
    }
    EXPECT_TRUE(fs::is_empty(out.parent_path())) << c.pdf;
  }
}

TEST_F(ProcessPdf, BombAfterTheFirstPageKeepsThatPage) {
  try {
    filter_.process_pdf(fixture("bomb_after_text.pdf"), dir_ / "processed_b.pdf");
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("(page 2): reading it needs more than 1024 MB of memory"));
  }
  EXPECT_EQ(read_bytes(dir_ / "processed_b.txt"), "first page 139******78\n\n");
}

}  // namespace
}  // namespace velmora
