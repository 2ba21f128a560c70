// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/review_run.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/directories.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/temporary_files.h"
#include "redaction/sensitive_filter.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// A private directory that is removed with everything in it when the holder goes.
class ScratchDirectory {
 public:
  ScratchDirectory() : path_(temporary_file_name(fs::temp_directory_path())) {
    create_private_directories(path_);
  }
  ~ScratchDirectory() {
    // The error_code overload reports a failed removal instead of throwing, which matters in a
    // destructor that may run while an exception from the file's processing unwinds. What is left
    // behind is only logged.
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) logger().warning("Could not remove " + path_text(path_) + ": " + ec.message());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::size_t FoundSpans::count(FileOutcome outcome) const {
  std::size_t n = 0;
  for (const FoundFile& file : files) n += file.outcome == outcome;
  return n;
}

SpanFinder::SpanFinder(const SensitiveWordFilter& filter, const BatchRun& batch,
                       ProcessOptions options, bool stop_at_first_failure,
                       std::chrono::milliseconds piece_interval)
    : filter_(filter),
      batch_(batch),
      options_(std::move(options)),
      stop_at_first_failure_(stop_at_first_failure),
      piece_interval_(piece_interval) {}

FoundSpans SpanFinder::run(const BatchCallbacks& callbacks) {
  FoundSpans found;
  // Every planned file gets its entry before the search begins, so the references handed to
  // find_one stay valid and files after an early stop still appear in the result, in plan order.
  for (const PlannedFile& file : batch_.plan()) found.files.push_back({file, {}, {}, {}, {}});
  for (std::size_t i = 0; i < found.files.size(); ++i) {
    if (cancel_.cancelled()) break;
    find_one(i, found.files[i], callbacks);
    const FileOutcome outcome = found.files[i].outcome;
    if (outcome == FileOutcome::kCancelled) break;
    if (outcome == FileOutcome::kFailed && stop_at_first_failure_) break;
  }
  // A cancel counts only if it cost something: a file stopped midway, or files never begun. With
  // three files, a cancel during the second gives true, while one that arrives after the third was
  // written gives false. A stop at the first failure alone does not set it.
  found.cancelled = found.count(FileOutcome::kCancelled) > 0 ||
                    (cancel_.cancelled() && found.count(FileOutcome::kNotStarted) > 0);
  return found;
}

void SpanFinder::find_one(std::size_t index, FoundFile& file, const BatchCallbacks& callbacks) {
  const std::string input_text = path_text(file.plan.input);
  logger().info("Finding what to mask in " + input_text + " for review");
  if (callbacks.file_started) callbacks.file_started(index, batch_.plan().size(), file.plan);

  // A copy for each file, because the callbacks set below refer to locals of this call and must
  // not remain in options_.
  ProcessOptions process = options_;
  process.tables = &batch_.tables();
  process.output_name = file.plan.output.filename();
  process.cancel = &cancel_;
  std::vector<FoundPiece>& pieces = file.pieces;
  // The writer runs on this thread and notes where its pieces come from.
  const PiecePlaceScope places;
  // Records each piece on its way through and returns the pipeline's answer unchanged, so the
  // writer goes on as in a real run. The text is only a view here and is therefore copied.
  process.piece_spans = [&pieces, &places](std::u32string_view text, const SpanMask& pipeline) {
    MaskedText masked = pipeline(text);
    pieces.push_back({std::u32string(text), masked.spans, places.current()});
    return masked;
  };
  // Sets the finished reading aside as one entry and starts the next from empty; clear() gives the
  // moved-from vector a definite state.
  process.on_restart = [&pieces, &file] {
    file.dropped_passes.push_back(std::move(pieces));
    pieces.clear();
  };
  std::size_t done = 0;
  std::optional<std::chrono::steady_clock::time_point> last_report;
  if (callbacks.pieces_done) {
    process.on_piece = [&] {
      ++done;
      const auto now = std::chrono::steady_clock::now();
      // The first piece is reported at once, later ones only when the interval has passed since
      // the last report. At 100 ms, pieces masked at 0, 40 and 120 ms give reports of 1 and 3.
      if (last_report && now - *last_report < piece_interval_) return;
      last_report = now;
      callbacks.pieces_done(index, done);
    };
  }
  try {
    // Lives inside the try block, so a directory that cannot be created fails this file only, and
    // the directory is gone before an outcome is recorded by a handler.
    const ScratchDirectory scratch;
    filter_.process_file(file.plan.input, scratch.path(), nullptr, process);
    file.outcome = FileOutcome::kWritten;
  } catch (const OperationCancelled&) {
    file.outcome = FileOutcome::kCancelled;
    logger().info("Finding what to mask stopped during " + input_text);
  } catch (const std::exception& e) {
    file.outcome = FileOutcome::kFailed;
    file.error = e.what();
  } catch (...) {
    file.outcome = FileOutcome::kFailed;
    file.error = "unknown failure";
  }
  // Pieces of an unfinished reading are incomplete, so only a file that was read to its end keeps
  // any.
  if (file.outcome != FileOutcome::kWritten) {
    pieces.clear();
    file.dropped_passes.clear();
  }
  if (file.outcome == FileOutcome::kFailed && callbacks.file_failed) {
    callbacks.file_failed(index, file.error);
  }
}

std::function<void(std::size_t, ProcessOptions&)> reviewed_file_options(
    std::shared_ptr<const std::vector<ReviewedFile>> files) {
  return [files = std::move(files)](std::size_t index, ProcessOptions& options) {
    // Points into the shared vector, which the piece_spans callback keeps alive by holding `files`
    // as well. An index without a review gives null, which is reported when the first piece
    // arrives.
    const ReviewedFile* file = files && index < files->size() ? &(*files)[index] : nullptr;
    // Which reading of the file the writer is in (a dropped one first, if the review saw one),
    // and its next piece.
    struct Position {
      std::size_t pass = 0;
      std::size_t next = 0;
    };
    // Shared, because both callbacks below move the same position and outlive this call.
    auto at = std::make_shared<Position>();
    options.piece_spans = [files, file, at](std::u32string_view text,
                                            const SpanMask&) -> MaskedText {
      if (!file) throw std::runtime_error("a file of the run was not reviewed; it is not written");
      const std::string name = "'" + path_text(file->input.filename()) + "'";
      const std::size_t dropped = file->dropped_passes.size();
      // With one dropped reading, pass 0 is checked against dropped_passes[0] and pass 1 against
      // `pieces`; pass 2 has nothing to be compared with and is refused.
      if (at->pass > dropped) {
        throw std::runtime_error(name + " reads otherwise than when it was reviewed; it is not " +
                                 "written. Please run it again");
      }
      const std::vector<FoundPiece>& pieces =
          at->pass < dropped ? file->dropped_passes[at->pass] : file->pieces;
      if (at->next >= pieces.size()) {
        throw std::runtime_error(name + " holds more text than was reviewed (it may have changed " +
                                 "since); it is not written. Please run it again");
      }
      // The position advances before the comparison, so the number in the message below counts
      // from 1.
      const FoundPiece& piece = pieces[at->next++];
      if (piece.text != text) {
        throw std::runtime_error(name + " has changed since it was reviewed (text " +
                                 std::to_string(at->next) +
                                 " reads otherwise); it is not written. Please run it again");
      }
      // The spans' positions refer to the reviewed text, so they may be applied only after the
      // comparison has shown this text to be identical.
      return MaskedText{apply_spans(text, piece.spans), piece.spans};
    };
    options.on_restart = [at] {
      ++at->pass;
      at->next = 0;
    };
  };
}

}  // namespace velmora
