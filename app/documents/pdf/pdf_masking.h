#pragma once

#include <filesystem>

#include "documents/text_mask.h"

namespace velmora {

// Writes the masked text of the PDF `input_path` to the text file `output_path`, page by page,
// each page followed by an empty line. Throws std::runtime_error with a message for the user when
// the PDF cannot be read or the output written, and whatever `mask` throws.
void mask_pdf_file(const std::filesystem::path& input_path,
                   const std::filesystem::path& output_path, const TextMask& mask);

}  // namespace velmora
