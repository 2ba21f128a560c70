// SPDX-License-Identifier: AGPL-3.0-or-later
// Redacted PDF output as the program sees it: the helper velmora-pdftext opens, reads, redacts and
// writes the file within the reading bounds; this process masks the texts the helper sends and
// writes the bytes it gets back into the output.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/error.h"
#include "common/text.h"
#include "documents/output/output_target.h"
#include "documents/output/replacing_file.h"
#include "documents/pdf/pdf_helper_process.h"
#include "documents/pdf/pdf_read_messages.h"
#include "documents/pdf/pdf_redaction.h"
#include "documents/piece_place.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// A mask frame of a page: its number, a line feed, its text.
std::pair<int, std::string_view> page_and_text(const std::string& payload) {
  int page = 0;
  const auto [end, ec] = std::from_chars(payload.data(), payload.data() + payload.size(), page);
  if (ec != std::errc() || end == payload.data() + payload.size() || *end != '\n') {
    throw std::runtime_error("malformed page frame");
  }
  return {page, std::string_view(end + 1, payload.data() + payload.size() - end - 1)};
}

}  // namespace

PdfRedactionReport redact_pdf_file(const fs::path& input_path, const fs::path& output_path,
                                   const SpanMask& mask, const PdfRedactionOptions& options) {
  require_safe_output(input_path, output_path);
  if (!pdf_redaction_available()) {
    throw std::runtime_error("cannot redact '" + path_text(input_path) +
                             "': this build of the program writes PDFs as text only");
  }
  PdfHelperSession helper(input_path, PdfHelperTask::kRedact, options.limits,
                          PdfTextOcr{.enabled = options.ocr, .threads = options.ocr_threads});
  // Made with the first bytes of the output: a file that fails before leaves nothing.
  std::optional<ReplacingFile> output;
  std::optional<PdfRedactionReport> report;
  auto answer = [&](std::string_view utf8) {
    const MaskedText masked = mask(utf8_to_u32(utf8));
    helper.send(PdfFrameKind::kSpans, encode_spans(masked.spans));
    helper.restart_clock();
  };
  // The helper asks for the document's own texts first, then for each page's text followed by
  // its annotations.
  note_piece_place(PiecePlace::in_part("document"));
  for (;;) {
    const PdfFrame frame = helper.read_frame();
    helper.restart_clock();
    switch (frame.kind) {
      case PdfFrameKind::kKeepAlive:
        if (int page = 0;
            std::from_chars(frame.payload.data(), frame.payload.data() + frame.payload.size(), page)
                .ec == std::errc()) {
          helper.set_page(std::min(page + 1, std::max(helper.page_count(), 1)));
        }
        break;
      case PdfFrameKind::kMaskPage: {
        const auto [page, text] = page_and_text(frame.payload);
        helper.set_page(page);
        note_piece_place(PiecePlace::on_page(static_cast<std::size_t>(page)));
        if (text.size() > options.limits.page_text_bytes) {
          helper.stop();
          throw std::runtime_error(page_too_large_message(input_path, page, options.limits));
        }
        answer(text);
        break;
      }
      case PdfFrameKind::kMaskText:
        answer(frame.payload);
        break;
      case PdfFrameKind::kOutput:
        if (!output) output.emplace(output_path, input_path);
        if (std::fwrite(frame.payload.data(), 1, frame.payload.size(), output->handle()) !=
            frame.payload.size()) {
          helper.stop();
          throw std::runtime_error("cannot write '" + path_text(output_path) +
                                   "': the disk is full or the file cannot be written");
        }
        break;
      case PdfFrameKind::kReport:
        report = decode_report(frame.payload);
        break;
      case PdfFrameKind::kEnd:
        helper.finish();
        if (!output || !report) {
          throw std::runtime_error(
              reader_stopped_message(input_path, helper.page(), "it sent no redacted file"));
        }
        output->commit();
        return *report;
      default:
        helper.fail(frame);
    }
  }
}

}  // namespace velmora
