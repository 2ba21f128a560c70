// The home page during a run: which file is in hand, a bar that fills file by file, "停止处理",
// and what closing the window does while a run goes on.
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "common/logger.h"
#include "gui/main_window.h"
#include "gui/summary_text.h"
#include "gui/worker_thread.h"

namespace velmora::gui {

void MainWindow::add_stop_button(QHBoxLayout* row) {
  stop_btn = new QPushButton("停止处理");
  stop_btn->setObjectName("stop_btn");
  stop_btn->setToolTip("当前文件处理完后停止；已写出的文件保留。");
  stop_btn->hide();
  connect(stop_btn, &QPushButton::clicked, this, &MainWindow::stop_run);
  row->addWidget(stop_btn, 0, Qt::AlignLeft);
}

void MainWindow::show_stop_button(bool shown) {
  stop_btn->setVisible(shown);
  stop_btn->setEnabled(shown);
}

void MainWindow::connect_run_progress(WorkerThread& worker) {
  progress_bar->setRange(0, 100);
  progress_bar->setValue(0);
  connect(&worker, &WorkerThread::file_started, this, &MainWindow::on_file_started,
          Qt::QueuedConnection);
  // The thread's own end: after `finished` or `error` when the run ran through, alone when it
  // stopped on request.
  connect(&worker, &QThread::finished, this, &MainWindow::on_worker_ended, Qt::QueuedConnection);
}

void MainWindow::on_file_started(int index, int count, const QString& name) {
  if (!run_active_) return;
  status_label->setText(QString("正在处理 %1/%2：%3").arg(index).arg(count).arg(name));
}

void MainWindow::stop_run() {
  if (!run_active_ || !worker_) return;
  // Asked before anything is logged: the worker may be writing to the log right now.
  worker_->request_stop();
  logger().info("Stop requested: the run ends after the file in progress");
  stop_btn->setEnabled(false);
  status_label->setText("正在停止：当前文件处理完后停止...");
}

void MainWindow::on_worker_ended() {
  if (!run_active_) return;  // `finished` or `error` has ended the run already
  run_active_ = false;
  set_run_controls_enabled(true);
  status_label->setText("已停止处理");
  const QStringList summary = std::exchange(run_summary_, {});
  QMessageBox box(QMessageBox::Information, "提示",
                  QString("处理已停止。\n停止前已写出 %1 个文件，它们保留在输出目录中；其余文件"
                          "没有处理。")
                      .arg(summary.size()),
                  QMessageBox::Ok, this);
  QStringList written;
  for (const QString& line : summary) written << split_summary_line(line).file_line;
  if (!written.isEmpty()) box.setDetailedText(written.join("\n"));
  box.exec();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!run_active_ || !worker_ || !worker_->isRunning()) {
    event->accept();
    return;
  }
  QMessageBox ask(QMessageBox::Question, "提示",
                  "正在处理文件。关闭窗口会在当前文件处理完后停止处理，已写出的文件保留。\n"
                  "确定要停止处理并关闭窗口吗？",
                  QMessageBox::NoButton, this);
  QPushButton* close_button = ask.addButton("停止并关闭", QMessageBox::AcceptRole);
  QPushButton* keep_button = ask.addButton("继续处理", QMessageBox::RejectRole);
  ask.setDefaultButton(keep_button);
  ask.exec();
  if (ask.clickedButton() != close_button) {
    event->ignore();
    return;
  }
  // The destructor waits for the file in hand; nothing else of the run is left to do.
  worker_->request_stop();
  logger().info("Stop requested: the window is closing during a run");
  run_active_ = false;  // nobody is left to be told how the run ended
  event->accept();
}

}  // namespace velmora::gui
