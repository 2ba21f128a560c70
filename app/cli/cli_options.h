// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "redaction/process_options.h"

namespace velmora::cli {

// What the command line asks for.
struct CliOptions {
  enum class Mode { help, stdin_text, files };
  Mode mode = Mode::help;
  std::optional<std::filesystem::path> output_dir;  // -o; absent: the first file's directory
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> summary_file;  // --summary; files mode only
  bool thorough = false;                              // --thorough; files mode only
  // --ai-step: token ids between the AI stage's windows, 128 (default) or 256 (fast AI mode).
  std::size_t ai_step = 128;
  // --pdf-output txt|pdf and --ocr on|off; files mode only.
  PdfOutput pdf_output = PdfOutput::text;
  bool ocr = true;
};

// The usage text printed by --help and after a bad command line.
std::string usage_text();

// Parses the arguments after the program name. Throws std::invalid_argument with a message naming
// the offending argument when the command line is not valid.
CliOptions parse_options(const std::vector<std::string>& args);

}  // namespace velmora::cli
