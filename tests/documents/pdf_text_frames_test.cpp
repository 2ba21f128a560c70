// SPDX-License-Identifier: AGPL-3.0-or-later
// The frames between the program and its PDF helper: spans and reports arrive as they were sent,
// and a payload that is no such thing is refused rather than read as fewer spans.
#include "documents/pdf/pdf_text_frames.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PdfTextFrames, SpansArriveWithTheirReplacements) {
  const std::vector<std::vector<MaskSpan>> cases = {
      {},
      {{0, 3, U"***", ""}},
      // Replacements that hold the separators and characters of every width.
      {{2, 5, U"1 2\n3", ""}, {5, 9, U"", ""}, {10, 11, U"张\U0002000B", ""}},
  };
  for (const auto& spans : cases) {
    const std::string frame = pdf_frame(PdfFrameKind::kSpans, encode_spans(spans));
    PdfFrameParser parser(1 << 20);
    parser.append(frame);
    const std::optional<PdfFrame> got = parser.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, PdfFrameKind::kSpans);
    EXPECT_EQ(decode_spans(got->payload), spans);
  }
}

TEST(PdfTextFrames, MalformedSpansAreRefused) {
  for (const std::string payload : {"1 2", "1 2 3\nab", "x 2 0\n", "1 2 0", "-1 2 0\n"}) {
    EXPECT_THROW(decode_spans(payload), std::runtime_error) << payload;
  }
}

TEST(PdfTextFrames, ReportArrivesWhole) {
  PdfRedactionReport report;
  report.ocr_pages = {1, 3};
  report.unread_pages = {7};
  report.removed = {"2 embedded files", "JavaScript"};
  const PdfRedactionReport got = decode_report(encode_report(report));
  EXPECT_EQ(got.ocr_pages, report.ocr_pages);
  EXPECT_EQ(got.unread_pages, report.unread_pages);
  EXPECT_EQ(got.removed, report.removed);
  for (const std::string payload : {"o\n", "x 1\n", "o 1", "u one\n"}) {
    EXPECT_THROW(decode_report(payload), std::runtime_error) << payload;
  }
}

}  // namespace
}  // namespace velmora
