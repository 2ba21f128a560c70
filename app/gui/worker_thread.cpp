// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/worker_thread.h"

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/logger.h"
#include "gui/qt_text.h"
#include "gui/summary_text.h"
#include "redaction/batch_run.h"
#include "redaction/sensitive_filter.h"

namespace velmora::gui {
namespace {

// Runs a batch on its own thread and translates its results into Qt signals. The constructor
// builds the BatchRun, plus a SpanFinder when the run only finds spans; run() then takes the
// finder's path if there is one and the batch's otherwise. Both paths use the same callbacks for
// progress, and both check for failure before cancellation, so a run ends in an error, a stop or a
// success signal. request_stop is called from another thread and reaches the run through the
// cancel calls.
std::vector<std::filesystem::path> to_paths(const QStringList& files) {
  std::vector<std::filesystem::path> paths;
  for (const QString& file : files) paths.push_back(to_path(file));
  return paths;
}

// The failure's message, and which outputs the run wrote before it: those are whole, and the
// user must know which files still need a run.
QString failure_message(const BatchResult& result) {
  QString message;
  for (const BatchFileResult& file : result.files) {
    if (file.outcome == FileOutcome::kFailed) message = utf8_to_qstring(file.error);
  }
  const std::vector<std::filesystem::path> written = result.written();
  if (written.empty()) return message;
  // Caps the names, not the count: with 12 files written, ten names are followed by the total, 12.
  constexpr std::size_t kNamesShown = 10;
  QStringList names;
  for (std::size_t i = 0; i < written.size() && i < kNamesShown; ++i) {
    names << path_to_qstring(written[i].filename());
  }
  QString list = names.join("、");
  if (written.size() > kNamesShown) list += QString(" 等 %1 个文件").arg(written.size());
  return message + "（此前已写入：" + list + "）";
}

}  // namespace

WorkerThread::WorkerThread(SensitiveWordFilter& filter_obj, QStringList input_files,
                           QString output_dir, ProcessOptions options, QObject* parent)
    : WorkerThread(filter_obj, std::move(input_files), std::move(output_dir), std::move(options),
                   Review{}, parent) {}

// Members are initialised in the order the header declares them, so `batch_` must stay declared
// after the members it reads. It uses those members rather than the parameters, which have been
// moved from by then.
WorkerThread::WorkerThread(SensitiveWordFilter& filter_obj, QStringList input_files,
                           QString output_dir, ProcessOptions options, Review review,
                           QObject* parent)
    : QThread(parent),
      filter_(filter_obj),
      input_files_(std::move(input_files)),
      output_dir_(std::move(output_dir)),
      options_(options),
      review_(std::move(review)),
      batch_(std::make_unique<BatchRun>(
          filter_, to_paths(input_files_), to_path(output_dir_),
          BatchRun::Options{.process = options_,
                            .file_options = review_.reviewed
                                                ? reviewed_file_options(review_.reviewed)
                                                : nullptr})) {
  // Needs `*batch_`, so it is made last; being declared after `batch_`, it is also destroyed
  // before it.
  if (review_.find_only) finder_ = std::make_unique<SpanFinder>(filter_, *batch_, options_);
}

// Defined here, where BatchRun and SpanFinder are complete types, as unique_ptr needs to delete
// them. It does not wait for the thread: a QThread must have ended before it is destroyed.
WorkerThread::~WorkerThread() = default;

void WorkerThread::request_stop() {
  // The flag only records the request for stop_requested(); which signal ends the run depends on
  // the result's `cancelled`.
  stop_requested_.store(true);
  batch_->cancel();
  if (finder_) finder_->cancel();
}

BatchCallbacks WorkerThread::callbacks() {
  BatchCallbacks callbacks;
  callbacks.file_started = [this](std::size_t i, std::size_t n, const PlannedFile& file) {
    // `i` counts from 0, so the second of three files gives 33, and 100 is left for the end of the
    // run.
    Q_EMIT progress(static_cast<int>(static_cast<double>(i) / static_cast<double>(n) * 100.0));
    Q_EMIT file_started(static_cast<int>(i + 1), static_cast<int>(n),
                        path_to_qstring(file.input.filename()));
  };
  callbacks.pieces_done = [this](std::size_t i, std::size_t pieces) {
    Q_EMIT pieces_done(static_cast<int>(i + 1), static_cast<int>(pieces));
  };
  callbacks.file_written = [this](std::size_t, const FileSummary& summary) {
    Q_EMIT file_summary(summary_line(summary));
  };
  return callbacks;
}

void WorkerThread::find_spans() {
  // Written on this thread without a lock; the window may read found() only once `spans_found` has
  // arrived.
  found_ = finder_->run(callbacks());
  for (const FoundFile& file : found_.files) {
    if (file.outcome == FileOutcome::kFailed) {
      const QString message = utf8_to_qstring(file.error);
      logger().error("Processing failed: " + file.error);
      Q_EMIT error(message);
      return;
    }
  }
  if (found_.cancelled) {
    // Stays empty when no file was in progress at the stop.
    QString unfinished;
    for (const FoundFile& file : found_.files) {
      if (file.outcome == FileOutcome::kCancelled) {
        unfinished = path_to_qstring(file.plan.input.filename());
      }
    }
    logger().info("Finding what to mask stopped; nothing was written");
    Q_EMIT stopped({}, unfinished);
    return;
  }
  Q_EMIT progress(100);
  Q_EMIT spans_found();
}

void WorkerThread::run() {
  // `this->` is needed because the local variable hides the method of the same name.
  const BatchCallbacks callbacks = this->callbacks();
  // An exception that left run() would end the whole program, so each one becomes an `error`
  // signal.
  try {
    if (finder_) {
      find_spans();
      return;
    }
    const BatchResult result = batch_->run(callbacks);
    // Comes before the check for `cancelled`, so a run that both failed and was stopped reports
    // the failure.
    if (result.count(FileOutcome::kFailed)) {
      const QString message = failure_message(result);
      logger().error("Processing failed: " + to_utf8(message));
      Q_EMIT error(message);
      return;
    }
    if (result.cancelled) {
      QStringList written;
      for (const auto& path : result.written()) written << path_to_qstring(path);
      QString unfinished;
      for (const BatchFileResult& file : result.files) {
        if (file.outcome == FileOutcome::kCancelled) {
          unfinished = path_to_qstring(file.plan.input.filename());
        }
      }
      logger().info("Processing stopped: " + std::to_string(written.size()) + " of " +
                    std::to_string(result.files.size()) + " files written");
      Q_EMIT stopped(written, unfinished);
      return;
    }
    Q_EMIT progress(100);
    Q_EMIT finished(output_dir_);
  } catch (const std::exception& e) {
    logger().error(std::string("Processing failed: ") + e.what());
    Q_EMIT error(QString::fromUtf8(e.what()));
  } catch (...) {
    const std::string message = "unknown failure";
    logger().error("Processing failed: " + message);
    Q_EMIT error(QString::fromStdString(message));
  }
}

}  // namespace velmora::gui
