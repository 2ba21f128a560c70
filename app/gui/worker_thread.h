// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>

#include "redaction/process_options.h"
#include "redaction/review_run.h"

namespace velmora {
class BatchRun;
class SensitiveWordFilter;
class SpanFinder;
}  // namespace velmora

namespace velmora::gui {

// One batch run: processes the files of the run in order with the shared filter on its own
// thread. It never touches a widget; the window hears of it only through the signals below, which
// reach the GUI thread queued, in the order emitted.
class WorkerThread : public QThread {
  Q_OBJECT

 public:
  // Borrows `filter_obj`, which must outlive the thread; keeps its own copy of the list and path.
  // `options` go to the processing of every file (thorough mode). Made on the GUI thread when the
  // run starts: the word map and the whitelist are taken here, and every file of the run is masked
  // with them whatever is edited while it goes on; the output names are decided here too.
  WorkerThread(SensitiveWordFilter& filter_obj, QStringList input_files, QString output_dir,
               ProcessOptions options = {}, QObject* parent = nullptr);
  // The part of a review in a run.
  struct Review {
    // Find what the run would mask in every file and write nothing: `spans_found` (or `error`,
    // or `stopped` with nothing written) ends the run instead of `finished`.
    bool find_only = false;
    // Write each file with the spans its review kept (see reviewed_file_options); a file that no
    // longer reads as reviewed fails.
    std::shared_ptr<const std::vector<ReviewedFile>> reviewed{};
  };
  WorkerThread(SensitiveWordFilter& filter_obj, QStringList input_files, QString output_dir,
               ProcessOptions options, Review review, QObject* parent = nullptr);
  ~WorkerThread() override;

  bool finds_only() const { return review_.find_only; }
  // After `spans_found`: every file's pieces and spans, in the run's order.
  const FoundSpans& found() const { return found_; }

  const QStringList& input_files() const { return input_files_; }
  const QString& output_dir() const { return output_dir_; }
  const ProcessOptions& options() const { return options_; }
  // The run itself: its planned outputs, its tables, its run-wide warnings.
  const BatchRun& batch() const { return *batch_; }

  // Stops the run: the file in progress is given up at its next piece of text (a PDF page being
  // read at once) and leaves no output; the files after it are not started; `stopped` follows.
  // Thread-safe.
  void request_stop();
  bool stop_requested() const { return stop_requested_.load(); }

 Q_SIGNALS:
  // The run's output directory, once, after the last file.
  void finished(const QString& output_dir);
  // The failure's message, once, when a file fails; the files after it are not processed. The
  // message names the outputs written before the failure.
  void error(const QString& message);
  // A percentage: before each file, and 100 after the last.
  void progress(int percent);
  // Before each file: its position in the run (1-based), the number of files, and its name.
  void file_started(int index, int count, const QString& name);
  // While the file at `index` (1-based) is masked: how many of its pieces of text (lines,
  // paragraphs, pages) are done; a few times a second at most.
  void pieces_done(int index, int pieces);
  // After each file written: one line saying what was masked in it, by kind (summary_line).
  void file_summary(const QString& line);
  // Once, instead of `finished` or `error`, when the run was stopped: the outputs written before
  // (full paths, in order), and the name of the file that was in progress and has no output
  // (empty when the stop came between files).
  void stopped(const QStringList& written, const QString& unfinished);
  // Once, instead of `finished`, when a run that finds only has found the spans of every file
  // (found() holds them).
  void spans_found();

 protected:
  void run() override;

 private:
  BatchCallbacks callbacks();
  void find_spans();

  SensitiveWordFilter& filter_;
  const QStringList input_files_;
  const QString output_dir_;
  const ProcessOptions options_;
  const Review review_;
  std::unique_ptr<BatchRun> batch_;
  std::unique_ptr<SpanFinder> finder_;
  FoundSpans found_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace velmora::gui
