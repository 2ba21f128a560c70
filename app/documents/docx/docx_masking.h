#pragma once

#include <filesystem>

#include "documents/text_mask.h"

namespace velmora {

// Writes the masked copy of the .docx package `input_path` to `output_path`: the paragraphs of the
// main document (the part the package's officeDocument relationship names) go through `mask`,
// every other entry is copied byte for byte. Throws std::runtime_error with a message for the
// user when the package cannot be read or written or any entry is damaged, and whatever `mask`
// throws.
void mask_docx_file(const std::filesystem::path& input_path,
                    const std::filesystem::path& output_path, const TextMask& mask);

}  // namespace velmora
