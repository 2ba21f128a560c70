#pragma once

#include <filesystem>

#include "documents/text_mask.h"

namespace velmora {

// Writes the masked copy of the .txt file `input_path` to `output_path`, line by line, in UTF-8.
// The input's charset is guessed first; a file that does not decode in the guess is read again as
// GB18030. Throws std::runtime_error with a message for the user when the file cannot be read or
// written, and whatever `mask` throws. Each line is written with exactly the spans `mask` gives
// for it replaced.
void mask_txt_file(const std::filesystem::path& input_path,
                   const std::filesystem::path& output_path, const SpanMask& mask);
void mask_txt_file(const std::filesystem::path& input_path,
                   const std::filesystem::path& output_path, const TextMask& mask);

}  // namespace velmora
