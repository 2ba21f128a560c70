#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>

#include "redaction/process_options.h"

namespace velmora {
class SensitiveWordFilter;
}

namespace velmora::gui {

// One batch run: processes the files of the run in order with the shared filter on its own
// thread. It never touches a widget; the window hears of it only through the signals below, which
// reach the GUI thread queued, in the order emitted.
class WorkerThread : public QThread {
  Q_OBJECT

 public:
  // Borrows `filter_obj`, which must outlive the thread; keeps its own copy of the list and path.
  // `options` go to the processing of every file (thorough mode).
  WorkerThread(SensitiveWordFilter& filter_obj, QStringList input_files, QString output_dir,
               ProcessOptions options = {}, QObject* parent = nullptr);

  const QStringList& input_files() const { return input_files_; }
  const QString& output_dir() const { return output_dir_; }
  const ProcessOptions& options() const { return options_; }

  // Asks the run to stop before its next file; the file in progress is finished. Thread-safe.
  void request_stop() { stop_requested_.store(true); }
  bool stop_requested() const { return stop_requested_.load(); }

 Q_SIGNALS:
  // The run's output directory, once, after the last file.
  void finished(const QString& output_dir);
  // The failure's message, once, when a file fails; the files after it are not processed.
  void error(const QString& message);
  // A percentage: before each file, and 100 after the last.
  void progress(int percent);
  // Before each file: its position in the run (1-based), the number of files, and its name.
  void file_started(int index, int count, const QString& name);
  // After each file written: one line saying what was masked in it, by kind (summary_line).
  void file_summary(const QString& line);

 protected:
  void run() override;

 private:
  SensitiveWordFilter& filter_;
  const QStringList input_files_;
  const QString output_dir_;
  const ProcessOptions options_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace velmora::gui
