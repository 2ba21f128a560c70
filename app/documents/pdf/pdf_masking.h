#pragma once

#include <filesystem>
#include <vector>

#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/text_mask.h"

namespace velmora {

// Writes the masked text of the PDF `input_path` to the text file `output_path`, page by page,
// each page followed by an empty line, the PDF read within `limits` (see open_bounded_pdf). The
// output is made once the first page has been read; a failure after that keeps the pages written
// before it. Returns the numbers (from 1) of the pages that gave no text, which are left out.
// Throws std::runtime_error with a message for the user when the PDF cannot be read, a bound is
// hit, the output is unsafe (see require_safe_output) or cannot be written, and whatever `mask`
// throws. Each page is written with exactly the spans `mask` gives for it replaced.
std::vector<int> mask_pdf_file(const std::filesystem::path& input_path,
                               const std::filesystem::path& output_path, const SpanMask& mask,
                               const PdfReadLimits& limits = {});
std::vector<int> mask_pdf_file(const std::filesystem::path& input_path,
                               const std::filesystem::path& output_path, const TextMask& mask,
                               const PdfReadLimits& limits = {});

}  // namespace velmora
