// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/pdf/pdf_text_frames.h"

#include <charconv>
#include <stdexcept>

#include "common/text.h"

namespace velmora {
namespace {

// Writes and reads the byte format in which the program and its helper process exchange page
// texts, masks and reports. pdf_frame puts a kind letter and a decimal length before a payload,
// and PdfFrameParser::next cuts such frames back out of a buffer that append fills in pieces of
// whatever size. Span lists and reports are payloads with encodings of their own, whose decoders
// consume the input from the front until it is empty. Input that breaks the format raises
// std::runtime_error instead of giving a partial result.
bool known_kind(char c) {
  switch (static_cast<PdfFrameKind>(c)) {
    case PdfFrameKind::kPageCount:
    case PdfFrameKind::kPage:
    case PdfFrameKind::kOcrPage:
    case PdfFrameKind::kKeepAlive:
    case PdfFrameKind::kError:
    case PdfFrameKind::kOutOfMemory:
    case PdfFrameKind::kEnd:
    case PdfFrameKind::kMaskPage:
    case PdfFrameKind::kMaskText:
    case PdfFrameKind::kSpans:
    case PdfFrameKind::kOutput:
    case PdfFrameKind::kReport:
      return true;
  }
  return false;
}

[[noreturn]] void malformed(const char* what) {
  throw std::runtime_error(std::string("malformed ") + what);
}

// The decimal number at the front of `rest`, which then starts after it and one `separator`.
std::size_t take_number(std::string_view& rest, char separator, const char* what) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // The separator is required, so a number that runs to the end of the input is refused, as is one
  // too large for size_t. With a space as separator, "12 15 3" gives 12 and leaves "15 3".
  if (ec != std::errc() || end == rest.data() + rest.size() || *end != separator) malformed(what);
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
  return value;
}

}  // namespace

std::string encode_spans(const std::vector<MaskSpan>& spans) {
  std::string out;
  for (const MaskSpan& span : spans) {
    // The length written is that of the UTF-8 bytes, not of the characters, so the replacement may
    // itself hold spaces or line feeds.
    const std::string replacement = u32_to_utf8(span.replacement);
    out += std::to_string(span.start) + ' ' + std::to_string(span.end) + ' ' +
           std::to_string(replacement.size()) + '\n' + replacement;
  }
  return out;
}

std::vector<MaskSpan> decode_spans(std::string_view payload) {
  std::vector<MaskSpan> spans;
  while (!payload.empty()) {
    MaskSpan span;
    span.start = take_number(payload, ' ', "spans");
    span.end = take_number(payload, ' ', "spans");
    const std::size_t length = take_number(payload, '\n', "spans");
    // Checked first because substr would silently shorten the text and remove_prefix must not go
    // past the end.
    if (length > payload.size()) malformed("spans");
    span.replacement = utf8_to_u32(payload.substr(0, length));
    payload.remove_prefix(length);
    spans.push_back(std::move(span));
  }
  return spans;
}

std::string encode_report(const PdfRedactionReport& report) {
  std::string out;
  for (const int page : report.ocr_pages) out += "o " + std::to_string(page) + '\n';
  for (const int page : report.unread_pages) out += "u " + std::to_string(page) + '\n';
  for (const std::string& removed : report.removed) out += "r " + removed + '\n';
  return out;
}

PdfRedactionReport decode_report(std::string_view payload) {
  PdfRedactionReport report;
  while (!payload.empty()) {
    const std::size_t end = payload.find('\n');
    if (end == std::string_view::npos || end < 2 || payload[1] != ' ') malformed("report");
    // For "o 12" and its line feed, `end` is 4 and three characters are taken. take_number needs
    // that line feed as its separator; the text of an 'r' line drops it.
    std::string_view value = payload.substr(2, end - 1);  // with its line feed
    const char item = payload[0];
    payload.remove_prefix(end + 1);
    if (item == 'r') {
      value.remove_suffix(1);
      report.removed.emplace_back(value);
      continue;
    }
    const int page = static_cast<int>(take_number(value, '\n', "report"));
    if (item == 'o') {
      report.ocr_pages.push_back(page);
    } else if (item == 'u') {
      report.unread_pages.push_back(page);
    } else {
      malformed("report");
    }
  }
  return report;
}

std::string pdf_frame(PdfFrameKind kind, std::string_view payload) {
  std::string frame(1, static_cast<char>(kind));
  frame += std::to_string(payload.size());
  frame += '\n';
  frame += payload;
  return frame;
}

std::optional<PdfFrame> PdfFrameParser::next() {
  constexpr std::size_t kLongestHeader = 1 + 20 + 1;
  const std::size_t line_end = buffer_.find('\n');
  if (line_end == std::string::npos) {
    // A kind letter, the 20 digits of the largest 64-bit length and a line feed make 22 bytes, so
    // waiting for more could not complete a header.
    if (buffer_.size() >= kLongestHeader) throw std::runtime_error("malformed frame header");
    return std::nullopt;
  }
  std::size_t length = 0;
  const char* digits = buffer_.data() + 1;
  const char* end = buffer_.data() + line_end;
  const auto parsed = std::from_chars(digits, end, length);
  if (line_end < 2 || !known_kind(buffer_[0]) || parsed.ec != std::errc() || parsed.ptr != end) {
    throw std::runtime_error("malformed frame header");
  }
  // This runs as soon as the header is there, so an oversized payload is refused before it is
  // collected. The flag is set before the throw so that whoever catches it can tell this case
  // apart.
  if (length > max_payload_) {
    payload_too_long_ = true;
    throw std::runtime_error("frame payload too long");
  }
  // The buffer stays untouched, and the next call parses the same header again.
  if (buffer_.size() - line_end - 1 < length) return std::nullopt;
  PdfFrame frame{static_cast<PdfFrameKind>(buffer_[0]), buffer_.substr(line_end + 1, length)};
  buffer_.erase(0, line_end + 1 + length);
  return frame;
}

}  // namespace velmora
