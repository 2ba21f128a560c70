// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/pdf/pdf_redaction.h"
#include "documents/text_mask.h"

namespace velmora {

// What the helper velmora-pdftext tells the program on its standard output, in order: the page
// count, then one page frame per page (its text in UTF-8, or the text OCR read on it), then the
// end; or, at any point, an error frame with the failure's message, after which it exits. While
// it reads by OCR it sends a keep-alive frame after each page, so that the time bound holds for
// each page. A frame is its kind letter, the payload's length in decimal digits, a line feed and
// the payload.
//
// When it redacts, it sends the page count, a keep-alive frame with each page's number as it reads
// the page, then asks for each page's text and every other text of the file to be masked (a mask
// frame each, which the program answers with a spans frame on the helper's standard input),
// sends the redacted file in output frames, then the report and the end.
enum class PdfFrameKind : char {
  kPageCount = 'N',
  kPage = 'P',
  kOcrPage = 'O',
  kKeepAlive = 'K',
  kError = 'E',
  kOutOfMemory = 'M',
  kEnd = 'D',
  kMaskPage = 'S',  // the page's number, a line feed and its text
  kMaskText = 'T',  // a text of the file beside the pages
  kSpans = 'A',     // the answer to a mask frame (see encode_spans)
  kOutput = 'W',    // the next bytes of the redacted file
  kReport = 'R',    // what redacting did (see encode_report)
};

// One frame, ready to write.
std::string pdf_frame(PdfFrameKind kind, std::string_view payload);

struct PdfFrame {
  PdfFrameKind kind;
  std::string payload;
};

// Cuts frames out of the bytes read so far.
class PdfFrameParser {
 public:
  // Frames whose payload is longer than `max_payload` are refused.
  explicit PdfFrameParser(std::size_t max_payload) : max_payload_(max_payload) {}

  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame, or nothing until more bytes are appended. Throws std::runtime_error when
  // the bytes are no frame or the payload is too long.
  std::optional<PdfFrame> next();
  // True when a payload longer than the maximum was announced (the page is too large).
  bool payload_too_long() const { return payload_too_long_; }

 private:
  std::size_t max_payload_;
  std::string buffer_;
  bool payload_too_long_ = false;
};

// The spans of a mask frame's answer: for each, its start, end and the replacement's UTF-8 length
// in decimal, a line feed and the replacement.
std::string encode_spans(const std::vector<MaskSpan>& spans);
// The spans encode_spans wrote (their kinds empty). Throws std::runtime_error when `payload` is
// not such a list.
std::vector<MaskSpan> decode_spans(std::string_view payload);

// A redaction's report as one line per item: "o N" (read by OCR), "u N" (left unread), "r TEXT"
// (removed whole).
std::string encode_report(const PdfRedactionReport& report);
// Throws std::runtime_error when `payload` is no report.
PdfRedactionReport decode_report(std::string_view payload);

}  // namespace velmora
