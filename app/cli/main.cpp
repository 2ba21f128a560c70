// SPDX-License-Identifier: AGPL-3.0-or-later
// velmora-cli: the masking engine without a window, for batch runs and scripting.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "ai/ai_ner.h"
#include "arguments.h"
#include "cli_commands.h"
#include "cli_options.h"
#include "common/logger.h"
#include "redaction/sensitive_filter.h"

namespace {

// Turns a command line into one masking run and an exit status. main parses the arguments, answers
// a help request itself and passes the other modes to run, which starts the logger and the AI
// runtime before it builds the filter. A bad command line gives status 2, an exception out of run
// gives 1, and otherwise run's own result is returned.
std::filesystem::path default_output_dir(const std::filesystem::path& first_file) {
  const std::filesystem::path parent = first_file.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

int run(const velmora::cli::CliOptions& options) {
  using Mode = velmora::cli::CliOptions::Mode;
  velmora::logger();
  velmora::initialize_ai_runtime();
  velmora::SensitiveWordFilter filter;
  filter.set_ai_window_step(options.ai_step);
  if (options.mode == Mode::stdin_text) {
    return velmora::cli::run_stdin_text(filter, stdin, stdout);
  }
  // value_or evaluates its argument even when -o was given, so files[0] is read in either case and
  // the list must not be empty here.
  return velmora::cli::run_files(
      filter, options.files, options.output_dir.value_or(default_output_dir(options.files[0])),
      options.summary_file,
      {.thorough = options.thorough, .pdf_output = options.pdf_output, .ocr = options.ocr});
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // In text mode Windows would translate line ends and take Ctrl-Z as the end of input; binary
  // mode passes the bytes through unchanged.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  velmora::cli::prepare_console_output();
  velmora::cli::CliOptions options;
  try {
    options = velmora::cli::parse_options(velmora::cli::utf8_arguments(argc, argv));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "velmora-cli: %s\n\n%s", e.what(), velmora::cli::usage_text().c_str());
    return 2;
  }
  if (options.mode == velmora::cli::CliOptions::Mode::help) {
    std::fputs(velmora::cli::usage_text().c_str(), stdout);
    return 0;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-cli: %s\n", e.what());
    return 1;
  }
}
