// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Review before writing: the spans of every piece of text of every file of a run, found as the
// run's writers would mask them but without writing an output, and the masking that then writes
// each file with exactly the spans the reviewer kept.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/cancel_token.h"
#include "documents/piece_place.h"
#include "documents/text_mask.h"
#include "redaction/batch_run.h"
#include "redaction/process_options.h"

namespace velmora {

class SensitiveWordFilter;

// One piece of text of a document (a line of a .txt, a page of a .pdf, a paragraph of a .docx,
// and whatever else its writer masks), in the order the writer masks them: the original text and
// the spans found in it (sorted, not overlapping), and where it is as its writer said (empty where
// the writer does not say).
struct FoundPiece {
  std::u32string text;
  std::vector<MaskSpan> spans;
  PiecePlace place{};
  friend bool operator==(const FoundPiece&, const FoundPiece&) = default;
};

struct FoundFile {
  PlannedFile plan;
  // kWritten: its pieces were found (nothing was written); kFailed: `error` says why;
  // kCancelled: stopped while in progress; kNotStarted: the search ended before it.
  FileOutcome outcome = FileOutcome::kNotStarted;
  std::vector<FoundPiece> pieces;
  // The pieces of readings the writer dropped before the one written (a .txt read again in
  // another charset), with the spans found in them, in order; not for review.
  std::vector<std::vector<FoundPiece>> dropped_passes;
  std::string error;
};

struct FoundSpans {
  std::vector<FoundFile> files;  // in the run's order
  bool cancelled = false;
  std::size_t count(FileOutcome outcome) const;
};

// Finds the pieces and spans of the files of `batch` with the run's tables, output names and
// `options` (thorough mode, PDF output, OCR): each file's writer writes into a private scratch
// directory of the system's temporary directory that is removed before the next file, so nothing
// reaches the run's output directory. Made on the thread that starts the run; `run` may then be
// called on another thread, `cancel` on any.
class SpanFinder {
 public:
  // Borrows `filter` and `batch`, which must outlive the finder.
  // `pieces_done` is called at most once per `piece_interval` for a file.
  SpanFinder(const SensitiveWordFilter& filter, const BatchRun& batch, ProcessOptions options,
             bool stop_at_first_failure = true,
             std::chrono::milliseconds piece_interval = std::chrono::milliseconds(100));
  SpanFinder(const SpanFinder&) = delete;
  SpanFinder& operator=(const SpanFinder&) = delete;

  // Goes through the files in order; `callbacks.file_started`, `pieces_done` and `file_failed`
  // are called as in a batch run (`file_written` never: nothing is written). Logs "Finding what
  // to mask in …" before each file. Call once. Throws nothing a file's processing throws.
  FoundSpans run(const BatchCallbacks& callbacks = {});

  // Stops at the next piece of text; the file in progress is kCancelled. Thread-safe.
  void cancel() noexcept { cancel_.cancel(); }

 private:
  void find_one(std::size_t index, FoundFile& file, const BatchCallbacks& callbacks);

  const SensitiveWordFilter& filter_;
  const BatchRun& batch_;
  ProcessOptions options_;
  bool stop_at_first_failure_;
  std::chrono::milliseconds piece_interval_;
  CancelToken cancel_;
};

// What a review decided for one file: its input, and for each piece in order the text that was
// reviewed and the spans to write it with.
struct ReviewedFile {
  std::filesystem::path input;
  std::vector<FoundPiece> pieces;
  // FoundFile::dropped_passes: a reading the writer drops again is checked against them.
  std::vector<std::vector<FoundPiece>> dropped_passes{};
};

// The per-file options (BatchRun::Options::file_options) that write the file at index i of a run
// with `files[i]`: piece n is written with the reviewed spans of piece n, the pipeline is not
// asked. A piece whose text is not the one reviewed (the file changed since, or reads otherwise),
// a piece more than were reviewed, or a file without a review fails the file with a message
// saying so: no text goes out that was not reviewed. The counts and summary of a file are those of
// the spans written.
std::function<void(std::size_t index, ProcessOptions& options)> reviewed_file_options(
    std::shared_ptr<const std::vector<ReviewedFile>> files);

}  // namespace velmora
