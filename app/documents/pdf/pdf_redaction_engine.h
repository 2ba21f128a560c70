// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "documents/pdf/pdf_redaction.h"
#include "documents/text_mask.h"

namespace velmora {

// What redacting a PDF inside the reading helper asks of the program, and hands to it.
struct PdfRedactionHooks {
  // Masks the text of page `page` (from 1); pages are asked for in order.
  std::function<MaskedText(int page, std::u32string_view text)> page_mask;
  // Masks any other text of the file (document information, bookmarks, annotations, forms).
  SpanMask text_mask;
  // Told the number of pages once the file is open.
  std::function<void(int pages)> opened;
  // Told as each page has been read.
  std::function<void(int page)> page_read;
  // Told how many pages OCR is about to read, before it starts.
  std::function<void(std::size_t pages)> before_ocr;
  // Told as OCR has read each page (from any thread, one call at a time).
  std::function<void(int page)> ocr_done;
  // Takes the redacted file's next bytes.
  std::function<void(const char* data, std::size_t size)> write;
  // Pages without text are read by OCR on `ocr_threads` threads (0: one per core).
  bool ocr = false;
  unsigned ocr_threads = 0;
};

// Redacts the PDF `input` as redact_pdf_file describes, in this process and without bounds: the
// helper velmora-pdftext runs it within its limits. Throws std::runtime_error with the message for
// the user, std::bad_alloc when memory runs out, and whatever the hooks throw.
PdfRedactionReport redact_pdf_document(const std::filesystem::path& input,
                                       const PdfRedactionHooks& hooks);

}  // namespace velmora
