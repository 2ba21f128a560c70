// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/cancel_token.h"
#include "redaction/file_summary.h"
#include "redaction/process_options.h"
#include "redaction/run_snapshot.h"

namespace velmora {

class SensitiveWordFilter;

// One input of a run and the output it is written to, decided before anything is written.
struct PlannedFile {
  std::filesystem::path input;
  // In the output directory: "processed_" and the input's name (".txt" for a PDF), or a name
  // changed for a reason given in `warnings`.
  std::filesystem::path output;
  std::vector<std::string> warnings;
};

// The outputs of `inputs` in `output_dir`, in input order. Two inputs never share an output (the
// later one gets "processed_合同 (2).txt"; names that differ only in letter case count as the same,
// as they are on Windows and macOS), no output is an input of the run (it is renamed the same way),
// and a name longer than kMaxFileNameUnits is shortened at a character boundary, its extension
// kept. Each change is explained in the file's warnings. Inputs of a type that cannot be processed
// claim no name. A .pdf gives a ".txt" name, or a ".pdf" one where `pdf_output` asks for a
// redacted PDF. Reads the file system only to resolve links; writes nothing.
std::vector<PlannedFile> plan_outputs(const std::vector<std::filesystem::path>& inputs,
                                      const std::filesystem::path& output_dir,
                                      PdfOutput pdf_output = PdfOutput::text);

// How a file of a run ended.
enum class FileOutcome {
  kNotStarted,  // the run ended before it (a failure with stop_at_first_failure, or a stop)
  kWritten,
  kFailed,     // `error` says why; a .txt or .pdf output may hold the text before the failure,
               // which the message then says ("processed_x.txt holds pages 1-3 of 10")
  kCancelled,  // stopped while in progress: no output, no temporary file
};

struct BatchFileResult {
  PlannedFile plan;
  FileOutcome outcome = FileOutcome::kNotStarted;
  FileSummary summary;  // kWritten: what was masked, with the run's and the plan's warnings
  std::string error;    // kFailed: the failure's message
};

struct BatchResult {
  std::vector<BatchFileResult> files;  // in input order
  bool cancelled = false;              // the run was stopped before its last file ended

  std::size_t count(FileOutcome outcome) const;
  // The outputs of the files written, in order.
  std::vector<std::filesystem::path> written() const;
};

// What a front end hears of a run. Every call comes on the thread that runs it, synchronously;
// unset members are not called.
struct BatchCallbacks {
  // Before a file: its position (from 0), the number of files and its plan.
  std::function<void(std::size_t index, std::size_t count, const PlannedFile& file)> file_started;
  // While a file is masked: how many of its pieces of text (lines, paragraphs, pages) are done;
  // not more often than the run's piece interval.
  std::function<void(std::size_t index, std::size_t pieces)> pieces_done;
  // After a file was written.
  std::function<void(std::size_t index, const FileSummary& summary)> file_written;
  // After a file failed, with the failure's message.
  std::function<void(std::size_t index, const std::string& message)> file_failed;
};

// One batch of files processed with one filter, for the window and the command line alike. Made
// on the thread that starts the run: it takes the tables (word map and whitelist) there, once, so
// that every file of the run is masked with the same ones whatever is edited meanwhile, and it
// decides every output name. `run` may then be called on another thread; `cancel` on any.
class BatchRun {
 public:
  struct Options {
    // Thorough mode; the run fills in the rest of each file's options itself.
    ProcessOptions process{};
    // The window's flow: the first failure ends the run. Otherwise the other files go on.
    bool stop_at_first_failure = true;
    // The least time between two pieces_done calls for one file (zero: after every piece).
    std::chrono::milliseconds piece_interval{100};
    // Adjusts the options of the file at `index` (from 0) just before it is processed.
    std::function<void(std::size_t index, ProcessOptions& options)> file_options{};
  };

  // Borrows `filter`, which must outlive the run. Throws nothing beyond std::bad_alloc.
  BatchRun(const SensitiveWordFilter& filter, std::vector<std::filesystem::path> inputs,
           std::filesystem::path output_dir, Options options);
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  const std::vector<PlannedFile>& plan() const { return plan_; }
  const std::filesystem::path& output_dir() const { return output_dir_; }
  const RunSnapshot& tables() const { return tables_; }
  // What concerns every file of the run: the stores that could not be read and are in use empty.
  // Logged once when the run starts and added to every file's summary.
  const std::vector<std::string>& run_warnings() const { return run_warnings_; }
  // Whether `path` is an input or a planned output of the run, also through a link or in other
  // letter case: a file the run reads or writes, which nothing else may write.
  bool is_part_of_run(const std::filesystem::path& path) const;

  // Processes the files in order and says how each ended. Logs "Starting processing for file: …"
  // before and "Processing completed for …. Output: …" after each file; failures are the
  // caller's to log. Call once. Throws nothing a file's processing throws.
  BatchResult run(const BatchCallbacks& callbacks = {});

  // Stops the run: the file in progress is given up at its next piece of text (a PDF page being
  // read at once) and leaves no output; the files after it are not started. Thread-safe.
  void cancel() noexcept { cancel_.cancel(); }
  bool cancelled() const noexcept { return cancel_.cancelled(); }

 private:
  void process_one(std::size_t index, BatchFileResult& result, const BatchCallbacks& callbacks);

  const SensitiveWordFilter& filter_;
  std::filesystem::path output_dir_;
  Options options_;
  RunSnapshot tables_;
  std::vector<PlannedFile> plan_;
  std::vector<std::string> run_warnings_;
  CancelToken cancel_;
};

}  // namespace velmora
