// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/batch_run.h"

#include <unicode/unistr.h>

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "common/error.h"
#include "common/logger.h"
#include "common/windows_names.h"
#include "documents/output/file_name_limit.h"
#include "redaction/sensitive_filter.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Case-folded UTF-8: names that Windows and macOS take for one.
std::string folded(const std::string& text) {
  std::string out;
  // Full case folding can change the length: "ß" becomes "ss", so "Straße" and "STRASSE" get the
  // same text. The result serves for comparison, not as a name to write.
  icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(out);
  return out;
}

// The extension as the dispatch of process_file reads it: from the last dot, none when the only
// dots lead the name; folded.
std::string input_extension(const fs::path& input) {
  const std::string name = path_text(input.filename());
  const std::size_t dot = name.rfind('.');
  // For ".txt" the first character that is no dot is at 1, past the dot at 0, so there is no
  // extension; for "a.txt" it is at 0, before the dot at 1, and ".txt" is returned.
  if (dot == std::string::npos || name.find_first_not_of('.') > dot) return "";
  return folded(name.substr(dot));
}

// Expects what input_extension returns: folded and with its dot. The list must match the types
// _process_document accepts, since an input refused here reserves no output name.
bool is_processed_type(const std::string& extension) {
  return extension == ".txt" || extension == ".docx" || extension == ".pdf";
}

// The name before shortening or numbering. With text output "a.pdf" and "a.txt" both give
// "processed_a.txt", which is one way two inputs come to want the same output.
fs::path usual_output_name(const fs::path& input, PdfOutput pdf_output) {
  fs::path name = fs::path("processed_") += input.filename();
  if (input_extension(input) == ".pdf" && pdf_output == PdfOutput::text) {
    name.replace_extension(".txt");
  }
  return name;
}

// A path as a key that links and letter case cannot tell apart.
std::string path_key(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical also accepts a path whose last parts do not exist yet, as planned outputs
  // usually do not. The fallback works on the path's text and follows no links.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = fs::absolute(path, ec).lexically_normal();
  return folded(path_text(resolved));
}

// `name` split into the part that may be shortened or numbered and its extension.
std::pair<fs::path::string_type, fs::path::string_type> split_name(const fs::path& name) {
  const fs::path::string_type& units = name.native();
  // Only the last dot counts, so "a.tar.txt" splits into "a.tar" and ".txt". The 32 units allowed
  // for an extension include its dot.
  const auto dot = units.rfind(fs::path::value_type('.'));
  // An extension too long to keep is no extension worth keeping.
  if (dot == fs::path::string_type::npos || dot == 0 || units.size() - dot > 32) {
    return {units, {}};
  }
  return {units.substr(0, dot), units.substr(dot)};
}

// The name with " (number)" before its extension (none for number 1), shortened at a character
// boundary so that it fits the file system's limit.
fs::path numbered_name(const fs::path& name, unsigned number) {
  auto [stem, extension] = split_name(name);
  fs::path::string_type tail;
  if (number > 1) {
    const std::string mark = " (" + std::to_string(number) + ")";
    // The mark is plain ASCII, so copying it unit by unit is right for both narrow and wide native
    // path strings.
    tail.assign(mark.begin(), mark.end());
  }
  tail += extension;
  // The tail is reserved first, so shortening eats only the stem and never the number or the
  // extension. For "processed_a.txt" and number 2 the tail is " (2).txt", 8 units. An extension of
  // at most 32 units and a mark of at most 13 keep the tail within 45, so the subtraction cannot
  // wrap while the limit is larger than that.
  const std::size_t room = kMaxFileNameUnits - tail.size();
  return fs::path(file_name_prefix(fs::path(stem), room).native() + tail);
}

std::string quoted(const fs::path& path) { return "'" + path_text(path) + "'"; }

// The run-wide warning for a store in use empty.
std::string store_problem_warning(const StoreProblem& problem) {
  // The two stores fail in opposite directions: without the whitelist too much is masked, without
  // the word table too little. Any file name other than "whitelist.json" gets the table's wording.
  const bool whitelist = problem.file.filename() == "whitelist.json";
  std::string text = whitelist ? "the whitelist " : "the sensitive-word table ";
  text += quoted(problem.file) + " could not be read";
  if (!problem.reason.empty()) text += " (" + problem.reason + ")";
  text += whitelist ? " and is empty: names on it were masked like any other"
                    : " and is empty: none of its words were masked";
  if (!problem.kept_aside.empty())
    text += "; the damaged file was kept as " + quoted(problem.kept_aside);
  return text;
}

// On Windows a name like "con.txt" opens a device and "a:b.txt" a stream of another file: such a
// file is refused before anything is opened.
void require_windows_names(const PlannedFile& file) {
  if (!kCheckWindowsNames) return;
  // Only the last component of each path is checked. The message gives the input's path even when
  // the planned output's name is the one refused.
  for (const fs::path* path : {&file.input, &file.output}) {
    const std::string problem = windows_name_problem(path->filename());
    if (!problem.empty()) {
      throw std::runtime_error("cannot process '" + path_text(file.input) + "': the name '" +
                               path_text(path->filename()) + "' has " + problem);
    }
  }
}

}  // namespace

std::vector<PlannedFile> plan_outputs(const std::vector<fs::path>& inputs,
                                      const fs::path& output_dir, PdfOutput pdf_output) {
  std::vector<PlannedFile> plan;
  plan.reserve(inputs.size());
  std::unordered_set<std::string> input_keys;
  // Inputs of unsupported types are included: they are not processed, but an output must not
  // overwrite them either.
  for (const fs::path& input : inputs) input_keys.insert(path_key(input));

  // Every usual name is claimed first, by the first input that has it, so that a renamed output
  // never takes the usual name of a later input.
  std::unordered_set<std::string> taken;
  std::vector<bool> claimed(inputs.size(), false);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Every input gets an entry, so plan[i] always belongs to inputs[i]. An unsupported type keeps
    // this unshortened name, without a claim on it.
    plan.push_back({inputs[i], output_dir / usual_output_name(inputs[i], pdf_output), {}});
    if (!is_processed_type(input_extension(inputs[i]))) continue;
    // Number 1 adds no mark but does shorten, so two long names that become equal only once
    // shortened are caught as a clash here.
    const fs::path name = numbered_name(usual_output_name(inputs[i], pdf_output), 1);
    const std::string key = folded(path_text(name));
    // The input check comes first, so a name refused for being an input is not entered in `taken`.
    // File names suffice as keys there because all outputs go to the same directory.
    if (!input_keys.count(path_key(output_dir / name)) && taken.insert(key).second) {
      claimed[i] = true;
      plan[i].output = output_dir / name;
    }
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!is_processed_type(input_extension(inputs[i]))) continue;
    PlannedFile& file = plan[i];
    const fs::path usual = usual_output_name(inputs[i], pdf_output);
    if (!claimed[i]) {
      const fs::path wanted = output_dir / numbered_name(usual, 1);
      fs::path name;
      // Example with text output: for a.txt, a.pdf and "a (2).txt" the first pass gives
      // processed_a.txt to the first and "processed_a (2).txt" to the third. Here a.pdf finds
      // number 2 taken and becomes "processed_a (3).txt". The loop ends because each number gives
      // a different name and the refused ones are finite.
      for (unsigned number = 2;; ++number) {
        name = numbered_name(usual, number);
        if (input_keys.count(path_key(output_dir / name))) continue;
        if (taken.insert(folded(path_text(name))).second) break;
      }
      file.output = output_dir / name;
      if (input_keys.count(path_key(wanted))) {
        file.warnings.push_back(quoted(inputs[i]) + " is written as " + quoted(name) + ": " +
                                quoted(wanted.filename()) +
                                " is an input of this run and is not replaced");
      } else {
        file.warnings.push_back(quoted(inputs[i]) + " is written as " + quoted(name) + ": " +
                                quoted(wanted.filename()) +
                                " is the output of another file of this run");
      }
    }
    // Tests the name before shortening, so it applies to files that claimed their name as well; a
    // file that was also renumbered carries both warnings.
    if (file_name_units(usual) > kMaxFileNameUnits) {
      file.warnings.push_back(quoted(inputs[i]) + " is written as " +
                              quoted(file.output.filename()) + ": the name " + quoted(usual) +
                              " is longer than a file name may be (" +
                              std::to_string(kMaxFileNameUnits) + " bytes)");
    }
  }
  return plan;
}

std::size_t BatchResult::count(FileOutcome outcome) const {
  std::size_t n = 0;
  for (const BatchFileResult& file : files) n += file.outcome == outcome;
  return n;
}

// Takes the path from the summary, not from the plan; process_one fills the summary only for a
// file that was written.
std::vector<fs::path> BatchResult::written() const {
  std::vector<fs::path> paths;
  for (const BatchFileResult& file : files) {
    if (file.outcome == FileOutcome::kWritten) paths.push_back(file.summary.output);
  }
  return paths;
}

// Members are initialized in the order the class declares them, which plan_ relies on: it reads
// output_dir_ and options_, whose parameters have already been moved from. Keep plan_ declared
// after both.
BatchRun::BatchRun(const SensitiveWordFilter& filter, std::vector<fs::path> inputs,
                   fs::path output_dir, Options options)
    : filter_(filter),
      output_dir_(std::move(output_dir)),
      options_(std::move(options)),
      tables_(filter.snapshot()),
      plan_(plan_outputs(inputs, output_dir_, options_.process.pdf_output)) {
  for (const StoreProblem& problem : filter.store_problems()) {
    run_warnings_.push_back(store_problem_warning(problem));
  }
}

bool BatchRun::is_part_of_run(const fs::path& path) const {
  // Keys are computed anew on each call, so links are resolved as they stand now, not as they
  // stood when the run was planned.
  const std::string key = path_key(path);
  std::error_code ec;
  for (const PlannedFile& file : plan_) {
    if (key == path_key(file.input) || key == path_key(file.output)) return true;
    // Another name of the same file (a hard link).
    if (fs::equivalent(path, file.input, ec)) return true;
  }
  return false;
}

BatchResult BatchRun::run(const BatchCallbacks& callbacks) {
  BatchResult result;
  // The empty braces for the outcome give the enumerator with value 0, so kNotStarted must stay
  // first in FileOutcome. With all entries made up front, files after a break keep that outcome,
  // and the vector does not grow while process_one holds a reference into it.
  for (const PlannedFile& file : plan_) result.files.push_back({file, {}, {}, {}});
  for (const std::string& warning : run_warnings_) logger().warning(warning);
  for (std::size_t i = 0; i < plan_.size(); ++i) {
    // Catches a stop between files; one that arrives during a file surfaces as OperationCancelled
    // in process_one.
    if (cancel_.cancelled()) {
      logger().info("Processing stopped before " + path_text(plan_[i].input));
      break;
    }
    process_one(i, result.files[i], callbacks);
    const FileOutcome outcome = result.files[i].outcome;
    if (outcome == FileOutcome::kCancelled) break;
    if (outcome == FileOutcome::kFailed && options_.stop_at_first_failure) break;
  }
  // A stop that came after the last file had ended stopped nothing.
  result.cancelled = result.count(FileOutcome::kCancelled) > 0 ||
                     (cancel_.cancelled() && result.count(FileOutcome::kNotStarted) > 0);
  return result;
}

// Turns whatever the processing throws into an outcome, so that run can go on to the next file. A
// written file ends with file_written and a failed one with file_failed; a cancelled one gets
// neither.
void BatchRun::process_one(std::size_t index, BatchFileResult& result,
                           const BatchCallbacks& callbacks) {
  const PlannedFile& file = result.plan;
  const std::string input_text = path_text(file.input);
  logger().info("Starting processing for file: " + input_text);
  if (callbacks.file_started) callbacks.file_started(index, plan_.size(), file);
  for (const std::string& warning : file.warnings) logger().warning(warning);

  // A fresh copy per file, so what file_options changes for one file does not carry over to the
  // next.
  ProcessOptions process = options_.process;
  process.tables = &tables_;
  process.output_name = file.output.filename();
  process.cancel = &cancel_;
  // Called after the run's tables, output name and cancel token are set, so it sees them and could
  // replace them. An on_piece set here is replaced below when pieces_done is given.
  if (options_.file_options) options_.file_options(index, process);
  std::size_t pieces = 0;
  std::optional<Clock::time_point> last_report;
  if (callbacks.pieces_done) {
    process.on_piece = [&, index] {
      ++pieces;
      const Clock::time_point now = Clock::now();
      // The first piece is reported at once because last_report is still empty. With an interval
      // of 100 ms, pieces ending at 0, 40 and 120 ms give reports of 1 and 3: skipped pieces are
      // still counted, but the last one may go unreported.
      if (last_report && now - *last_report < options_.piece_interval) return;
      last_report = now;
      callbacks.pieces_done(index, pieces);
    };
  }
  try {
    // Inside the try, so a refused name fails this file alone instead of throwing out of the run.
    require_windows_names(file);
    FileSummary summary;
    const fs::path written = filter_.process_file(file.input, output_dir_, &summary, process);
    // What concerns the whole run and how the name was chosen come before what the file's own
    // processing found.
    std::vector<std::string> warnings = run_warnings_;
    warnings.insert(warnings.end(), file.warnings.begin(), file.warnings.end());
    warnings.insert(warnings.end(), summary.warnings.begin(), summary.warnings.end());
    summary.warnings = std::move(warnings);
    result.summary = std::move(summary);
    result.outcome = FileOutcome::kWritten;
    logger().info("Processing completed for " + input_text + ". Output: " + path_text(written));
    if (callbacks.file_written) callbacks.file_written(index, result.summary);
  } catch (const OperationCancelled&) {
    result.outcome = FileOutcome::kCancelled;
    logger().info("Processing stopped during " + input_text + "; it has no output");
  } catch (const std::exception& e) {
    result.outcome = FileOutcome::kFailed;
    result.error = e.what();
  } catch (...) {
    result.outcome = FileOutcome::kFailed;
    result.error = "unknown failure";
  }
  // Placed after the handlers so that one call serves both kinds of failure, with outcome and
  // error already set.
  if (result.outcome == FileOutcome::kFailed && callbacks.file_failed) {
    callbacks.file_failed(index, result.error);
  }
}

}  // namespace velmora
