// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// What the helper velmora-pdftext tells the program on its standard output, in order: the page
// count, then one page frame per page (its text in UTF-8, or the text OCR read on it), then the
// end; or, at any point, an error frame with the failure's message, after which it exits. While
// it reads by OCR it sends a keep-alive frame after each page, so that the time bound holds for
// each page. A frame is its kind letter, the payload's length in decimal digits, a line feed and
// the payload.
enum class PdfFrameKind : char {
  kPageCount = 'N',
  kPage = 'P',
  kOcrPage = 'O',
  kKeepAlive = 'K',
  kError = 'E',
  kOutOfMemory = 'M',
  kEnd = 'D',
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

}  // namespace velmora
