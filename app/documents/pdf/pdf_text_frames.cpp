// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/pdf/pdf_text_frames.h"

#include <charconv>
#include <stdexcept>

namespace velmora {
namespace {

bool known_kind(char c) {
  switch (static_cast<PdfFrameKind>(c)) {
    case PdfFrameKind::kPageCount:
    case PdfFrameKind::kPage:
    case PdfFrameKind::kOcrPage:
    case PdfFrameKind::kKeepAlive:
    case PdfFrameKind::kError:
    case PdfFrameKind::kOutOfMemory:
    case PdfFrameKind::kEnd:
      return true;
  }
  return false;
}

}  // namespace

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
  if (length > max_payload_) {
    payload_too_long_ = true;
    throw std::runtime_error("frame payload too long");
  }
  if (buffer_.size() - line_end - 1 < length) return std::nullopt;
  PdfFrame frame{static_cast<PdfFrameKind>(buffer_[0]), buffer_.substr(line_end + 1, length)};
  buffer_.erase(0, line_end + 1 + length);
  return frame;
}

}  // namespace velmora
