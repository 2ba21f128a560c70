// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "redaction/process_options.h"

namespace velmora {
class SensitiveWordFilter;
}

namespace velmora::cli {

// Masks UTF-8 text from `in` to `out` exactly as a .txt file of that content is processed: line by
// line, each line with its line feed through the pipeline, line feeds written as the platform's
// separator. Returns the exit status; failures are reported on standard error.
int run_stdin_text(const SensitiveWordFilter& filter, std::FILE* in, std::FILE* out);

// Processes the files one after another into `output_dir` as one batch run: logs each file,
// prints each output path on standard output and a progress line on standard error, and goes on
// after a failed file. With `summary_file`, then writes the summaries of the files written there
// as JSON (also after a failure), never onto an input or an output of the run. Returns the exit
// status: 0; 1 after a failure of a file or of the summary's writing; 2 when the summary would
// replace a file of the run (nothing is processed then). `options` go to every file (thorough).
int run_files(const SensitiveWordFilter& filter, const std::vector<std::filesystem::path>& files,
              const std::filesystem::path& output_dir,
              const std::optional<std::filesystem::path>& summary_file = std::nullopt,
              const ProcessOptions& options = {});

}  // namespace velmora::cli
