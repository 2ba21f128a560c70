// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli_commands.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/error.h"
#include "common/logger.h"
#include "documents/output/replacing_file.h"
#include "documents/txt/txt_line_reader.h"
#include "redaction/batch_run.h"
#include "redaction/sensitive_filter.h"
#include "summary_json.h"

namespace velmora::cli {
namespace {

// Runs the program's two kinds of work and turns their results into exit statuses. Text from a
// stream is masked and written line by line, while files go through one BatchRun whose callbacks
// report progress as it happens. Once the batch ends, its per-file results give the list of
// failures and the optional JSON summary. Standard output carries only results, and messages go to
// standard error.
void print_error(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

}  // namespace

int run_stdin_text(const SensitiveWordFilter& filter, std::FILE* in, std::FILE* out) {
  try {
    TxtLineReader reader(in, "UTF-8", "standard input");
    OutputUtf8Encoder encoder;
    std::u32string line;
    while (reader.next_line(line)) {
      const std::string_view bytes = encoder.encode(filter._replace_text(line));
      // A short write only ends the loop: the stream's error flag stays set, so the check below
      // reports it and returns 1.
      if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) break;
    }
    if (std::fflush(out) != 0 || std::ferror(out)) {
      print_error(std::string("cannot write to standard output: ") + std::strerror(errno));
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    // Lines masked before the failure are pushed out ahead of the message.
    std::fflush(out);
    print_error(e.what());
    return 1;
  }
}

namespace {

// Writes the summary the way outputs are written: a temporary file beside it, renamed over it,
// so a link standing there is replaced rather than written through.
void write_summary(const std::filesystem::path& file, const std::string& json) {
  ReplacingFile out(file);
  if (std::fwrite(json.data(), 1, json.size(), out.handle()) != json.size()) {
    throw std::runtime_error("cannot write '" + path_text(file) + "': " + std::strerror(errno));
  }
  // The rename waits for the complete text, so a short write throws first and an earlier summary
  // stays in place.
  out.commit();
}

}  // namespace

int run_files(const SensitiveWordFilter& filter, const std::vector<std::filesystem::path>& files,
              const std::filesystem::path& output_dir,
              const std::optional<std::filesystem::path>& summary_file,
              const ProcessOptions& options) {
  // Unlike the window, a failed file does not end the run: the others are processed, and the
  // exit status says that one failed, as cp and gzip do.
  BatchRun batch(filter, files, output_dir,
                 {.process = options, .stop_at_first_failure = false, .piece_interval = {}});
  // Asked of the batch before it runs, since the batch knows the planned outputs and a refusal
  // must leave every file unprocessed.
  if (summary_file && batch.is_part_of_run(*summary_file)) {
    print_error("velmora-cli: the summary cannot be written to '" + path_text(*summary_file) +
                "': it is an input or an output of this run");
    return 2;
  }
  BatchCallbacks callbacks;
  callbacks.file_started = [](std::size_t i, std::size_t count, const PlannedFile& file) {
    // Counts the files already finished, so the second of four shows "[2/4] 25%" and the last
    // never shows 100%. The cast avoids an integer division, which would give 0 throughout.
    const int percent = static_cast<int>(static_cast<double>(i) / count * 100);
    std::fprintf(stderr, "[%zu/%zu] %d%% %s\n", i + 1, count, percent,
                 path_text(file.input).c_str());
  };
  callbacks.file_written = [](std::size_t, const FileSummary& summary) {
    std::fprintf(stdout, "%s\n", path_text(summary.output).c_str());
    // Flushed per file, so a program reading a pipe learns of each copy as soon as it is written.
    std::fflush(stdout);
  };
  // Logged once: the log's console handler already puts the line on standard error.
  callbacks.file_failed = [](std::size_t, const std::string& message) {
    logger().error("Processing failed: " + message);
  };
  const BatchResult result = batch.run(callbacks);

  // A failed file sets the status without returning, so the summary of the written files is still
  // made.
  int status = 0;
  const std::size_t failed = result.count(FileOutcome::kFailed);
  if (failed) {
    std::string names;
    for (const BatchFileResult& file : result.files) {
      if (file.outcome != FileOutcome::kFailed) continue;
      names += (names.empty() ? "" : ", ") + path_text(file.plan.input);
    }
    print_error("velmora-cli: " + std::to_string(failed) + " of " +
                std::to_string(result.files.size()) + " files failed: " + names);
    status = 1;
  }
  if (!summary_file) return status;
  std::vector<FileSummary> summaries;
  for (const BatchFileResult& file : result.files) {
    if (file.outcome == FileOutcome::kWritten) summaries.push_back(file.summary);
  }
  try {
    write_summary(*summary_file, summaries_to_json(summaries));
  } catch (const std::exception& e) {
    print_error(std::string("cannot write the summary: ") + e.what());
    // A summary that cannot be written gives 1 even when every file succeeded.
    return 1;
  }
  return status;
}

}  // namespace velmora::cli
