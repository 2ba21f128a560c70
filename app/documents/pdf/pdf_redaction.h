// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/text_mask.h"

namespace velmora {

// What redacting a PDF is asked to do beyond the page text.
struct PdfRedactionOptions {
  // Pages without text are read by OCR; without it they are left as they are and reported.
  bool ocr = true;
  // Threads for OCR; 0 means one per available core.
  unsigned ocr_threads = 0;
  // The bounds of the reading helper that redacts the file (see open_bounded_pdf).
  PdfReadLimits limits;
};

// What redacting one PDF did, for the file's summary. Never holds the document's text.
struct PdfRedactionReport {
  // Pages (from 1) whose text was read by OCR.
  std::vector<int> ocr_pages;
  // Pages (from 1) without text that OCR was not asked to read: left as they are, unchecked.
  std::vector<int> unread_pages;
  // What was taken out whole, for the user: "2 embedded files", "JavaScript", "XMP metadata".
  std::vector<std::string> removed;
};

// True when this program can write redacted PDFs (MuPDF is built in).
bool pdf_redaction_available();

// Writes the PDF `input_path` as `output_path` with what `mask` masks removed. Each page's text
// is masked as one piece; every character inside a mask span is removed from the page's content
// (text in forms and under images included, and the pixels of images under it) and a black box
// drawn where it stood; characters outside the spans stay. Pages without text are read by OCR when
// `options` asks: the masked characters' pixels are blacked out and the masked text added as an
// invisible text layer. The document information and bookmark titles, annotations' texts, form
// field values and link targets are masked too; XMP metadata, embedded files and JavaScript are
// removed. The output is written whole, without earlier revisions, and replaces `output_path` only
// when complete. MuPDF opens, reads, redacts and writes the file in the reading helper (see
// open_bounded_pdf) within `options.limits`, with the text output's messages when a bound is hit;
// this process masks the texts it sends and writes the output. A cancelled run ends the helper at
// once (OperationCancelled) and writes nothing.
// Throws std::runtime_error with a message for the user when the PDF cannot be read (damaged,
// locked by a password, a bound hit), a page that needs OCR cannot be read by it, the output is
// unsafe (see require_safe_output) or cannot be written, and whatever `mask` throws.
PdfRedactionReport redact_pdf_file(const std::filesystem::path& input_path,
                                   const std::filesystem::path& output_path, const SpanMask& mask,
                                   const PdfRedactionOptions& options = {});

}  // namespace velmora
