#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>

#include "redaction/process_options.h"

namespace velmora {
class BatchRun;
class SensitiveWordFilter;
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
  ~WorkerThread() override;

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

 protected:
  void run() override;

 private:
  SensitiveWordFilter& filter_;
  const QStringList input_files_;
  const QString output_dir_;
  const ProcessOptions options_;
  std::unique_ptr<BatchRun> batch_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace velmora::gui
