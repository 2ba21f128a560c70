// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page during a run: which file is in hand, a bar that fills file by file, "停止处理",
// and what closing the window does while a run goes on.
#include <QCloseEvent>
#include <QFileInfo>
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
  connect(&worker, &WorkerThread::pieces_done, this, &MainWindow::on_pieces_done,
          Qt::QueuedConnection);
  connect(&worker, &WorkerThread::stopped, this, &MainWindow::on_run_stopped, Qt::QueuedConnection);
  // The thread's own end: after `finished`, `error`, `stopped` or `spans_found`; alone only if
  // the run ended without a word.
  // Counted, so that the end of an earlier run's thread (a review's finding run, whose end may
  // still be queued when the writing run starts) is never taken for this run's.
  const int run = ++run_count_;
  connect(
      &worker, &QThread::finished, this,
      [this, run] {
        if (run == run_count_) on_worker_ended();
      },
      Qt::QueuedConnection);
}

void MainWindow::on_file_started(int index, int count, const QString& name) {
  if (!run_active_) return;
  file_in_hand_ = QString(worker_ && worker_->finds_only() ? "正在查找要遮蔽的内容 %1/%2：%3"
                                                           : "正在处理 %1/%2：%3")
                      .arg(index)
                      .arg(count)
                      .arg(name);
  status_label->setText(file_in_hand_);
}

void MainWindow::on_pieces_done(int index, int pieces) {
  if (!run_active_ || file_in_hand_.isEmpty() || (worker_ && worker_->stop_requested())) return;
  const QStringList& files = worker_ ? worker_->input_files() : input_files_;
  if (index < 1 || index > files.size()) return;
  const QString suffix = QFileInfo(files[index - 1]).suffix().toLower();
  const QString unit = suffix == "txt" ? "行" : suffix == "pdf" ? "页" : "段";
  status_label->setText(QString("%1（已处理 %2 %3）").arg(file_in_hand_).arg(pieces).arg(unit));
}

void MainWindow::on_run_stopped(const QStringList& written, const QString& unfinished) {
  if (!run_active_ || sender() != worker_.get()) return;
  run_active_ = false;
  file_in_hand_.clear();
  set_run_controls_enabled(true);
  status_label->setText("已停止处理");
  run_summary_.clear();
  QString text = QString(
                     "处理已停止。\n停止前已写出 %1 个文件，它们保留在输出目录中；其余文件"
                     "没有处理。")
                     .arg(written.size());
  if (!unfinished.isEmpty()) text += QString("\n正在处理的 %1 没有写出任何内容。").arg(unfinished);
  QMessageBox box(QMessageBox::Information, "提示", text, QMessageBox::Ok, this);
  QStringList names;
  for (const QString& path : written) names << QFileInfo(path).fileName();
  if (!names.isEmpty()) box.setDetailedText(names.join("\n"));
  box.exec();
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
  // Ended already by the run's own last signal (`finished`, `error`, `stopped`, `spans_found`).
  if (!run_active_) return;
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
