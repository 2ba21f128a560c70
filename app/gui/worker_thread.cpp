#include "gui/worker_thread.h"

#include <exception>
#include <string>

#include "common/logger.h"
#include "gui/qt_text.h"
#include "gui/summary_text.h"
#include "redaction/sensitive_filter.h"

namespace velmora::gui {

WorkerThread::WorkerThread(SensitiveWordFilter& filter_obj, QStringList input_files,
                           QString output_dir, ProcessOptions options, QObject* parent)
    : QThread(parent),
      filter_(filter_obj),
      input_files_(std::move(input_files)),
      output_dir_(std::move(output_dir)),
      options_(options) {}

void WorkerThread::run() {
  const qsizetype n = input_files_.size();
  const std::filesystem::path output_dir = to_path(output_dir_);
  try {
    for (qsizetype i = 0; i < n; ++i) {
      const QString& file_path = input_files_[i];
      if (stop_requested_.load()) {
        logger().info("Processing stopped before " + to_utf8(file_path) +
                      ": the window was closed");
        return;
      }
      logger().info("Starting processing for file: " + to_utf8(file_path));
      Q_EMIT progress(static_cast<int>(static_cast<double>(i) / static_cast<double>(n) * 100.0));
      FileSummary summary;
      const std::filesystem::path written =
          filter_.process_file(to_path(file_path), output_dir, &summary, options_);
      logger().info("Processing completed for " + to_utf8(file_path) +
                    ". Output: " + to_utf8(path_to_qstring(written)));
      Q_EMIT file_summary(summary_line(summary));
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
