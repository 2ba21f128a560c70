// The home page of MainWindow: choosing the files and the output directory, and the batch run.
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "ai/entity.h"
#include "gui/ai_status.h"
#include "gui/elided_label.h"
#include "gui/exception_hook.h"
#include "gui/main_window.h"
#include "gui/word_table.h"
#include "gui/worker_thread.h"

namespace velmora::gui {
namespace {

const char* const kProcessButtonStyle =
    "QPushButton { background-color: #2196F3; color: white; border: none; padding: 10px 20px; "
    "border-radius: 4px; font-size: 14px; }"
    " QPushButton:hover { background-color: #0b7dda; }"
    " QPushButton:disabled { background-color: #bdc3c7; }";

const char* const kProgressBarStyle =
    "QProgressBar { border: 1px solid #bdc3c7; border-radius: 4px; text-align: center; "
    "height: 15px; }"
    " QProgressBar::chunk { background-color: #2ecc71; }";

// A label over a row of a read-only path field and its "浏览..." button.
QVBoxLayout* path_block(const QString& caption, QLineEdit* edit, QPushButton* button) {
  auto* block = new QVBoxLayout;
  block->addWidget(new QLabel(caption));
  auto* row = new QHBoxLayout;
  edit->setReadOnly(true);
  row->addWidget(edit);
  row->addWidget(button);
  block->addLayout(row);
  return block;
}

}  // namespace

void MainWindow::create_home_page() {
  QVBoxLayout* layout = nullptr;
  QWidget* page = make_page("文件处理", layout, "home_page");
  store_problem_label = make_problem_label("store_problem_label");
  layout->addWidget(store_problem_label);

  input_path_edit = new QLineEdit;
  input_path_edit->setObjectName("input_path_edit");
  auto* input_browse = new QPushButton("浏览...");
  input_browse->setObjectName("input_browse_btn");
  connect(input_browse, &QPushButton::clicked, this, &MainWindow::select_files);
  layout->addLayout(path_block(
      "选择输入文件（支持.txt、.docx、.pdf格式，支持批量处理）:", input_path_edit, input_browse));

  output_path_edit = new QLineEdit;
  output_path_edit->setObjectName("output_path_edit");
  auto* output_browse = new QPushButton("浏览...");
  output_browse->setObjectName("output_browse_btn");
  connect(output_browse, &QPushButton::clicked, this, &MainWindow::select_output);
  layout->addLayout(path_block("选择输出目录:", output_path_edit, output_browse));
  add_thorough_option(layout);

  const AiStatus ai = ai_status(filter_->ai_ner());
  ai_status_label = new QLabel(ai.label);
  ai_status_label->setObjectName("ai_status_label");
  ai_status_label->setWordWrap(true);
  ai_status_label->setStyleSheet(
      QString("color: %1; font-size: 13px; margin-bottom: 5px;").arg(ai.colour));
  layout->addWidget(ai_status_label);
  add_model_install(layout, ai);
  add_fast_ai_option(layout);

  process_btn = new QPushButton("开始处理");
  process_btn->setObjectName("process_btn");
  process_btn->setStyleSheet(kProcessButtonStyle);
  connect(process_btn, &QPushButton::clicked, this, &MainWindow::process_file);
  layout->addWidget(process_btn, 0, Qt::AlignLeft);

  progress_bar = new QProgressBar;
  progress_bar->setObjectName("progress_bar");
  progress_bar->setRange(0, 0);
  progress_bar->setStyleSheet(kProgressBarStyle);
  progress_bar->hide();
  layout->addWidget(progress_bar);

  // A long output directory is elided rather than widening the page, which would squeeze the
  // sidebar.
  status_label = new ElidedLabel;
  status_label->setObjectName("status_label");
  status_label->setStyleSheet("color: #666; font-size: 12px;");
  layout->addWidget(status_label);

  layout->addStretch();
  stacked_widget->addWidget(page);
}

void MainWindow::select_files() {
  const QStringList files = QFileDialog::getOpenFileNames(this, "选择要处理的文件", QString(),
                                                          "文本文件 (*.txt *.docx *.pdf)");
  if (files.isEmpty()) return;
  input_files_ = files;
  const QString count_text = QString("已选择 %1 个文件").arg(files.size());
  input_path_edit->setText(files.size() == 1 ? files.first() : count_text);
  if (!output_dir_ || output_dir_->isEmpty()) {
    output_dir_ = QFileInfo(files.first()).path();
    output_path_edit->setText(*output_dir_);
  }
  status_label->setText(count_text);
}

void MainWindow::select_output() {
  const QString dir = QFileDialog::getExistingDirectory(this, "选择输出目录");
  if (dir.isEmpty()) return;
  output_dir_ = dir;
  output_path_edit->setText(dir);
  status_label->setText("输出目录: " + dir);
}

void MainWindow::set_run_controls_enabled(bool enabled) {
  process_btn->setEnabled(enabled);
  input_path_edit->setEnabled(enabled);
  output_path_edit->setEnabled(enabled);
  progress_bar->setVisible(!enabled);
}

void MainWindow::process_file() {
  if (input_files_.isEmpty() || !output_dir_ || output_dir_->isEmpty()) {
    QMessageBox::warning(this, "错误", "请先选择输入文件和输出目录");
    return;
  }
  // A failed save of the word store is not this page's to report: it goes to the hook, and no
  // run starts.
  bool saved = false;
  run_guarded([&] {
    filter_->update_sensitive_words(collect_word_map(*sensitive_words_table));
    saved = true;
  });
  if (!saved) return;

  set_run_controls_enabled(false);
  status_label->setText("正在处理中，请稍候...");

  if (worker_) {
    // The last run has emitted its final signal already; its thread is at most returning.
    worker_->wait();
  }
  apply_fast_ai_mode();  // no run is using the recognizer now
  // Thorough mode is read here, once: the run keeps it whatever the checkbox says later.
  worker_ = std::make_unique<WorkerThread>(*filter_, input_files_, *output_dir_,
                                           ProcessOptions{.thorough = settings_.thorough});
  connect(worker_.get(), &WorkerThread::finished, this, &MainWindow::on_process_finished,
          Qt::QueuedConnection);
  connect(worker_.get(), &WorkerThread::error, this, &MainWindow::on_process_error,
          Qt::QueuedConnection);
  connect(worker_.get(), &WorkerThread::progress, progress_bar, &QProgressBar::setValue,
          Qt::QueuedConnection);
  connect(worker_.get(), &WorkerThread::file_summary, this, &MainWindow::on_file_summary,
          Qt::QueuedConnection);
  worker_->start();
}

void MainWindow::on_process_finished(const QString& output_dir) {
  set_run_controls_enabled(true);
  status_label->setText("处理完成");

  const qsizetype count = worker_ ? worker_->input_files().size() : 0;
  QMessageBox box(this);
  box.setWindowTitle("成功");
  box.setIcon(QMessageBox::Information);
  QString text = QString(
                     "所有文件处理完成！\n共处理 %1 个文件。\n\n处理后的文件以 'processed_' "
                     "为前缀保存。")
                     .arg(count);
  const QString note = no_names_note(filter_->ai_ner());
  if (!note.isEmpty()) text += "\n\n" + note;
  box.setText(text);
  QPushButton* open_button = box.addButton("打开输出目录", QMessageBox::ActionRole);
  open_button->setObjectName("open_output_btn");
  QPushButton* ok_button = box.addButton("确定", QMessageBox::AcceptRole);
  ok_button->setObjectName("ok_btn");
  box.setDefaultButton(ok_button);
  // What was masked, by kind, behind Qt's "Show Details..." button; the box itself stays as it is.
  const QStringList summary = std::exchange(run_summary_, {});
  if (!summary.isEmpty()) box.setDetailedText(summary.join("\n"));
  box.exec();
  if (box.clickedButton() == open_button) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(output_dir));
  }
}

void MainWindow::on_process_error(const QString& error_msg) {
  set_run_controls_enabled(true);
  status_label->setText("处理失败");
  run_summary_.clear();
  QMessageBox::critical(this, "错误", "处理文件时发生错误: " + error_msg);
}

}  // namespace velmora::gui
