// SPDX-License-Identifier: AGPL-3.0-or-later
// A scan when the OCR data cannot be found: the text output warns as it always did, and the PDF
// output fails rather than pass an unread scan on as checked. A program of its own: OCR finds out
// once per process whether its data is there.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/pdf/pdf_ocr.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(OcrDataMissing, TextOutputWarnsAndPdfOutputFailsNamingThePage) {
  const fs::path empty = test::make_temp_dir("tessdata");
  ::setenv("TESSDATA_PREFIX", empty.c_str(), 1);
  std::string why;
  ASSERT_FALSE(ocr_available(&why));
  EXPECT_THAT(why, HasSubstr("tesseract-ocr-chi-sim"));

  const fs::path scan = fs::path(VELMORA_TEST_FIXTURES) / "pdf" / "scan_text.pdf";
  const SensitiveWordFilter filter(nullptr);
  const fs::path dir = test::make_temp_dir("out");
  FileSummary summary;
  filter.process_file(scan, dir, &summary, ProcessOptions{});
  EXPECT_EQ(summary.warnings,
            std::vector<std::string>{"processed_scan_text.txt: page 1 of scan_text.pdf has no text "
                                     "to read (scanned images?) and is not in the output"});

  const fs::path pdf_dir = test::make_temp_dir("pdf_out");
  try {
    filter.process_file(scan, pdf_dir, nullptr, ProcessOptions{.pdf_output = PdfOutput::pdf});
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot redact '" + scan.string() +
                                    "': page 1 has no text "
                                    "and cannot be read by OCR"));
  }
  EXPECT_TRUE(fs::is_empty(pdf_dir));
}

}  // namespace
}  // namespace velmora
