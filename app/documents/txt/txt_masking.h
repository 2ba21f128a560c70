// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "documents/text_mask.h"

namespace velmora {

// What the caller of mask_txt_file hears about besides the output.
struct TxtMaskEvents {
  // Called when the text written so far is dropped and the file is read again from its start in
  // another charset: whatever the mask gathered from the dropped pass (its counts) is to be
  // dropped too, so that what is kept describes the output.
  std::function<void()> restart;
  // Receives the WARNINGs (they are logged as well), for the file's summary: a retry in GB18030,
  // and undecodable bytes written as U+FFFD, with the first line that holds one.
  std::vector<std::string>* warnings = nullptr;
};

// Writes the masked copy of the .txt file `input_path` to `output_path`, line by line, in UTF-8.
// The input's charset is chosen first and logged at INFO with the detector's confidence. A file
// chosen as UTF-8 on a well-formed sample that holds undecodable bytes further on is read again
// as GB18030 only when that reading is the more plausible one (logged at WARNING); otherwise the
// bytes become U+FFFD, and a WARNING says so. Throws NotTextFileError when the input is not text
// (another kind of file, NUL bytes), std::runtime_error with a message for the user when it cannot
// be read or written, and whatever `mask` throws. Each line is written with exactly the spans
// `mask` gives for it replaced.
void mask_txt_file(const std::filesystem::path& input_path,
                   const std::filesystem::path& output_path, const SpanMask& mask,
                   const TxtMaskEvents& events = {});
// The same with a mask that takes each line and gives its masked text, written as it is (the
// spans it gives are not applied again): the line is not held beside its masked form.
void mask_txt_file(const std::filesystem::path& input_path,
                   const std::filesystem::path& output_path, const PieceMask& mask,
                   const TxtMaskEvents& events = {});
// The same with a mask that gives only the text.
void mask_txt_file(const std::filesystem::path& input_path,
                   const std::filesystem::path& output_path, const TextMask& mask,
                   const TxtMaskEvents& events = {});

}  // namespace velmora
