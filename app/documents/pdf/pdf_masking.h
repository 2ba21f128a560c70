// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <vector>

#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/text_mask.h"

namespace velmora {

// What writing the text of a PDF found, by page number (from 1).
struct PdfTextPages {
  std::vector<int> without_text;  // left out: no text, and OCR found none or could not run
  std::vector<int> read_by_ocr;   // their text is what OCR read
};

// Writes the masked text of the PDF `input_path` to the text file `output_path`, page by page,
// each page followed by an empty line, the PDF read within `limits` (see open_bounded_pdf). The
// output is made once the first page has been read; a failure after that keeps the pages written
// before it. Pages without text are read by OCR when `ocr` asks (in the reading helper, see
// open_bounded_pdf). Throws std::runtime_error with a message
// for the user when the PDF cannot be read, a bound is hit, the output is unsafe (see
// require_safe_output) or cannot be written, and whatever `mask` throws.
// Each page is written with exactly the spans `mask` gives for it replaced.
PdfTextPages mask_pdf_text(const std::filesystem::path& input_path,
                           const std::filesystem::path& output_path, const SpanMask& mask,
                           const PdfReadLimits& limits = {}, const PdfTextOcr& ocr = {});
PdfTextPages mask_pdf_text(const std::filesystem::path& input_path,
                           const std::filesystem::path& output_path, const TextMask& mask,
                           const PdfReadLimits& limits = {}, const PdfTextOcr& ocr = {});

// mask_pdf_text without OCR; returns the numbers of the pages that gave no text.
std::vector<int> mask_pdf_file(const std::filesystem::path& input_path,
                               const std::filesystem::path& output_path, const SpanMask& mask,
                               const PdfReadLimits& limits = {});
std::vector<int> mask_pdf_file(const std::filesystem::path& input_path,
                               const std::filesystem::path& output_path, const TextMask& mask,
                               const PdfReadLimits& limits = {});

}  // namespace velmora
