// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page of MainWindow: choosing the files and the output directory, and the batch run.
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <utility>

#include "ai/entity.h"
#include "gui/ai_status.h"
#include "gui/elided_label.h"
#include "gui/exception_hook.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/store_problem_text.h"
#include "gui/summary_text.h"
#include "gui/user_message.h"
#include "gui/word_table.h"
#include "gui/worker_thread.h"
#include "gui/writable_dir.h"

namespace velmora::gui {
namespace {

// Builds the home page and carries a batch from the chosen paths to the closing message box.
// Browsing and dropping both feed input_files_, and the list widget and path field are redrawn
// from it. process_file checks the choices, stores the word table and starts a WorkerThread, whose
// signals come back to the window through queued connections. The run controls are disabled before
// the worker starts, and the finish and error handlers enable them again. Both handlers also take
// the lines gathered in run_summary_ and leave it empty.
const char* const kProcessButtonStyle =
    "QPushButton { background-color: #2196F3; color: white; border: none; padding: 10px 20px; "
    "border-radius: 4px; font-size: 14px; }"
    " QPushButton:hover { background-color: #0b7dda; }"
    " QPushButton:disabled { background-color: #bdc3c7; }";

const char* const kProgressBarStyle =
    "QProgressBar { border: 1px solid #bdc3c7; border-radius: 4px; text-align: center; "
    "height: 15px; }"
    " QProgressBar::chunk { background-color: #2ecc71; }";

// Used when a dropped folder is searched. supported_input() and the filter of the file dialog name
// the same three formats, so a new format has to be added in all three places.
const QStringList kInputPatterns{"*.txt", "*.docx", "*.pdf"};

// A label over a row of a read-only path field and its "浏览..." button.
QVBoxLayout* path_block(const QString& caption, QLineEdit* edit, QPushButton* button) {
  // Nothing here has a parent yet: Qt hands the label, the field and the button to the page once
  // the caller adds the block to the page's layout.
  auto* block = new QVBoxLayout;
  block->addWidget(new QLabel(caption));
  auto* row = new QHBoxLayout;
  // Paths arrive through dialogs and drops, so typed text never has to be checked or copied back
  // into input_files_ or output_dir_.
  edit->setReadOnly(true);
  row->addWidget(edit);
  row->addWidget(button);
  block->addLayout(row);
  return block;
}

QPushButton* small_button(const QString& text, const QString& object_name) {
  auto* button = new QPushButton(text);
  button->setObjectName(object_name);
  return button;
}

bool supported_input(const QString& path) {
  // suffix() takes what follows the last dot, and lower-casing makes the test independent of case:
  // "Report.v2.PDF" gives "pdf" and is accepted. The content of the file is not looked at.
  const QString suffix = QFileInfo(path).suffix().toLower();
  return suffix == "txt" || suffix == "docx" || suffix == "pdf";
}

// The folder that holds `path` (the path itself when it is a folder), for the next dialog.
QString folder_of(const QString& path) {
  // isDir() asks the file system, so a path that does not exist is treated like a file and gives
  // its parent: "/a/b.txt" gives "/a".
  const QFileInfo info(path);
  return info.isDir() ? info.absoluteFilePath() : info.absolutePath();
}

}  // namespace

// Widgets appear from top to bottom in the order they are added to the layout. filter_ must
// already exist, because the state of its recognizer decides the AI label, and settings_ must be
// loaded, because the fast AI checkbox takes its initial state from it.
void MainWindow::create_home_page() {
  QVBoxLayout* layout = nullptr;
  QWidget* page = make_page("文件处理", layout, "home_page");
  store_problem_label = make_problem_label("store_problem_label");
  layout->addWidget(store_problem_label);

  input_path_edit = new QLineEdit;
  input_path_edit->setObjectName("input_path_edit");
  auto* input_browse = new QPushButton("浏览...");
  input_browse->setObjectName("input_browse_btn");
  input_browse->setToolTip("添加文件；也可以把文件或文件夹拖到窗口中。");
  connect(input_browse, &QPushButton::clicked, this, &MainWindow::select_files);
  QVBoxLayout* input_block = path_block(
      "选择输入文件（支持.txt、.docx、.pdf格式，支持批量处理）:", input_path_edit, input_browse);
  // Added to the same block, so the list sits directly below the path field it belongs to.
  add_file_list(input_block);
  layout->addLayout(input_block);

  output_path_edit = new QLineEdit;
  output_path_edit->setObjectName("output_path_edit");
  auto* output_browse = new QPushButton("浏览...");
  output_browse->setObjectName("output_browse_btn");
  connect(output_browse, &QPushButton::clicked, this, &MainWindow::select_output);
  layout->addLayout(path_block("选择输出目录:", output_path_edit, output_browse));
  add_thorough_option(layout);
  add_run_options(layout);

  // One result feeds both the label and the model installation part, so the two agree;
  // add_fast_ai_option() queries the status again for itself.
  const AiStatus ai = ai_status(filter_->ai_ner());
  ai_status_label = new QLabel(ai.label);
  ai_status_label->setObjectName("ai_status_label");
  ai_status_label->setWordWrap(true);
  ai_status_label->setStyleSheet(
      QString("color: %1; font-size: 13px; margin-bottom: 5px;").arg(ai.colour));
  layout->addWidget(ai_status_label);
  add_model_install(layout, ai);
  add_fast_ai_option(layout);

  auto* run_row = new QHBoxLayout;
  process_btn = new QPushButton("开始处理");
  process_btn->setObjectName("process_btn");
  process_btn->setStyleSheet(kProcessButtonStyle);
  process_btn->setToolTip("回车键也可开始处理");
  connect(process_btn, &QPushButton::clicked, this, &MainWindow::process_file);
  run_row->addWidget(process_btn, 0, Qt::AlignLeft);
  add_stop_button(run_row);
  run_row->addStretch();
  layout->addLayout(run_row);

  progress_bar = new QProgressBar;
  progress_bar->setObjectName("progress_bar");
  // With minimum and maximum both 0, Qt draws a moving busy indicator instead of a percentage,
  // which suits a run whose length is not known yet.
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

  // Enter starts the run from anywhere on the page (a read-only field passes the key on).
  for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
    // Return is the main key and Enter the one on the number pad; Qt treats them as different
    // keys, so each gets its own shortcut. The context limits them to moments when the focus is on
    // this page or inside it, so Enter on other pages is unaffected.
    auto* shortcut = new QShortcut(QKeySequence(key), page);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
      // Going through the button gives the key the same path as the mouse, and the disabled button
      // of a running batch blocks a second start.
      if (process_btn->isEnabled()) process_btn->click();
    });
  }
  add_page(page);
}

// Row n of the list shows input_files_[n]; remove_selected_files() relies on that and uses row
// numbers as indexes. Sorting the widget, or letting the user reorder it, would remove the wrong
// files.
void MainWindow::add_file_list(QVBoxLayout* block) {
  auto* row = new QHBoxLayout;
  input_files_list = new QListWidget;
  input_files_list->setObjectName("input_files_list");
  input_files_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  input_files_list->setMinimumHeight(60);
  input_files_list->setMaximumHeight(140);
  input_files_list->setToolTip("已选择的文件；可把文件或文件夹拖到窗口中添加。");
  row->addWidget(input_files_list, 1);
  auto* buttons = new QVBoxLayout;
  QPushButton* remove = small_button("移除所选", "remove_files_btn");
  connect(remove, &QPushButton::clicked, this, &MainWindow::remove_selected_files);
  QPushButton* clear = small_button("清空", "clear_files_btn");
  connect(clear, &QPushButton::clicked, this, &MainWindow::clear_input_files);
  buttons->addWidget(remove);
  buttons->addWidget(clear);
  buttons->addStretch();
  row->addLayout(buttons);
  block->addLayout(row);
}

void MainWindow::select_files() {
  const QStringList files = QFileDialog::getOpenFileNames(this, "选择要处理的文件",
                                                          utf8_to_qstring(settings_.last_input_dir),
                                                          "文本文件 (*.txt *.docx *.pdf)");
  if (files.isEmpty()) return;
  // The files of one dialog selection normally share a folder, so the first stands for all of
  // them. The empty second argument leaves the stored output folder alone.
  remember_folders(folder_of(files.first()), {});
  add_input_files(files);
}

// Appends to the present selection and keeps its order: a, b plus b, c gives a, b, c. Duplicates
// are found by comparing the path text, so two spellings of the same file count as two entries.
void MainWindow::add_input_files(const QStringList& files) {
  for (const QString& file : files) {
    if (!input_files_.contains(file)) input_files_ << file;
  }
  show_input_files();
  // Only a missing output directory is filled in, with the folder of the first new file. Files
  // added later from elsewhere do not move it, nor do they override a folder the user picked.
  if ((!output_dir_ || output_dir_->isEmpty()) && !files.isEmpty()) {
    output_dir_ = QFileInfo(files.first()).path();
    output_path_edit->setText(*output_dir_);
  }
  status_label->setText(QString("已选择 %1 个文件").arg(input_files_.size()));
}

// Rebuilds the view from input_files_, so it must follow every change to that list. The field
// shows the path of a single file, but only a count for several.
void MainWindow::show_input_files() {
  input_files_list->clear();
  input_files_list->addItems(input_files_);
  if (input_files_.isEmpty()) {
    input_path_edit->clear();
  } else if (input_files_.size() == 1) {
    input_path_edit->setText(input_files_.first());
  } else {
    input_path_edit->setText(QString("已选择 %1 个文件").arg(input_files_.size()));
  }
}

void MainWindow::remove_selected_files() {
  const QList<QListWidgetItem*> selected = input_files_list->selectedItems();
  if (selected.isEmpty()) return;
  QList<int> rows;
  for (const QListWidgetItem* item : selected) rows << input_files_list->row(item);
  // Highest row first, because each removal shifts the entries behind it. For rows 1 and 3,
  // removing 3 and then 1 is right; removing 1 first would leave index 3 pointing at what had been
  // row 4.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  for (const int row : rows) input_files_.removeAt(row);
  show_input_files();
  status_label->setText(QString("已选择 %1 个文件").arg(input_files_.size()));
}

// The output directory stays as it is, so files added afterwards are still written to the folder
// already shown.
void MainWindow::clear_input_files() {
  input_files_.clear();
  show_input_files();
  status_label->setText("已清空文件列表");
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  // One local file or folder is enough to accept the drag, and Qt delivers no drop without that.
  // File types are left to dropEvent(), which can then tell the user how many files it passed
  // over.
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
    event->acceptProposedAction();
  }
}

void MainWindow::dropEvent(QDropEvent* event) {
  QStringList files;
  int ignored = 0;
  for (const QUrl& url : event->mimeData()->urls()) {
    // Web links and other non-local URLs are skipped without being counted as unsupported files.
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir()) {
      // A folder brings the documents in it and its subfolders, in name order.
      QStringList found;
      // The name filters ignore case unless told otherwise, matching supported_input(). Files in
      // the folder that fit no pattern are left out here and do not raise the ignored count, which
      // covers directly dropped files only.
      QDirIterator it(path, kInputPatterns, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) found << it.next();
      // The iterator promises no order. Sorting covers one folder at a time, so several dropped
      // items keep their order among themselves; the comparison is by character code, which puts
      // "B.txt" before "a.txt".
      std::sort(found.begin(), found.end());
      files << found;
    } else if (supported_input(path)) {
      files << path;
    } else {
      ++ignored;
    }
  }
  event->acceptProposedAction();
  if (!files.isEmpty()) add_input_files(files);
  // Has to follow add_input_files(), which writes a status text of its own. With two files listed,
  // dropping three PDFs not yet in the list and one PNG reports 5 selected and 1 ignored.
  if (ignored) {
    status_label->setText(QString("已选择 %1 个文件，忽略了 %2 个不支持的文件（只支持 .txt、.docx、"
                                  ".pdf）")
                              .arg(input_files_.size())
                              .arg(ignored));
  }
}

void MainWindow::select_output() {
  // The folder in use now takes precedence over the one remembered in the settings.
  const QString start = output_dir_ && !output_dir_->isEmpty()
                            ? *output_dir_
                            : utf8_to_qstring(settings_.last_output_dir);
  const QString dir = QFileDialog::getExistingDirectory(this, "选择输出目录", start);
  if (dir.isEmpty()) return;
  remember_folders({}, dir);
  output_dir_ = dir;
  output_path_edit->setText(dir);
  status_label->setText("输出目录: " + dir);
}

// An empty argument means "leave this one unchanged", so each dialog updates its own folder only.
// The new value stays in settings_ for this session even when saving fails.
void MainWindow::remember_folders(const QString& input_dir, const QString& output_dir) {
  if (!input_dir.isEmpty()) settings_.last_input_dir = to_utf8(input_dir);
  if (!output_dir.isEmpty()) settings_.last_output_dir = to_utf8(output_dir);
  // Only a convenience: a failed save is logged by the store and the dialogs start elsewhere.
  try {
    settings_store_->save(settings_);
  } catch (const std::exception&) {
  }
}

// One flag drives both states: the progress bar and the stop button show exactly while the start
// button and the path fields are disabled.
void MainWindow::set_run_controls_enabled(bool enabled) {
  process_btn->setEnabled(enabled);
  input_path_edit->setEnabled(enabled);
  output_path_edit->setEnabled(enabled);
  progress_bar->setVisible(!enabled);
  show_stop_button(!enabled);
}

// Every check that can refuse the run comes before the controls are disabled, so an early return
// leaves the page ready for another try.
void MainWindow::process_file() {
  if (input_files_.isEmpty() || !output_dir_ || output_dir_->isEmpty()) {
    QMessageBox::warning(this, "错误", "请先选择输入文件和输出目录");
    return;
  }
  // Found now rather than after the first file, when the run would stop with a system message.
  if (!writable_dir(to_path(*output_dir_))) {
    QMessageBox::warning(
        this, "提示",
        QString("输出目录无法写入：%1\n请选择其他输出目录（需要有写入权限、磁盘不是只读的）。")
            .arg(*output_dir_));
    return;
  }
  // A failed save of the word store goes to the hook, which logs it, and is shown; no run starts.
  QString save_failure;
  try {
    // Takes the table as it stands at this moment, so edits made just before the start apply to
    // this run.
    filter_->update_sensitive_words(collect_word_map(*sensitive_words_table));
  } catch (const std::exception& e) {
    exception_hook(std::current_exception());
    save_failure = QString::fromUtf8(e.what());
  }
  // Tested for null rather than empty: a failure with an empty message still gives a non-null
  // string and so still stops the run. Showing the box here also keeps its nested event loop out
  // of the catch block.
  if (!save_failure.isNull()) {
    QMessageBox::critical(this, "错误",
                          "敏感词表无法保存，本次没有开始处理: " + user_message(save_failure));
    return;
  }

  set_run_controls_enabled(false);
  const bool review = settings_.review_before_writing;
  status_label->setText(review ? "正在查找要遮蔽的内容，请稍候..." : "正在处理中，请稍候...");
  run_summary_.clear();

  // There is no worker before the first run. Afterwards the wait is needed because start_worker()
  // destroys the old object when it assigns the new one, and that must not happen while its thread
  // is running.
  if (worker_) {
    // The last run has emitted its final signal already; its thread is at most returning.
    worker_->wait();
  }
  apply_fast_ai_mode();  // no run is using the recognizer now
  // The choices are read here, once: the run keeps them whatever the checkboxes say later.
  start_worker(input_files_, *output_dir_, run_options(), {.find_only = review});
}

// Replaces the worker, wires its signals and starts it. The caller must have made sure that the
// previous thread has ended.
void MainWindow::start_worker(const QStringList& files, const QString& output_dir,
                              const ProcessOptions& options, WorkerThread::Review review) {
  worker_ = std::make_unique<WorkerThread>(*filter_, files, output_dir, options, std::move(review));
  // Queued explicitly, because the slots touch widgets and have to run in the window's thread.
  // Queued calls to one receiver keep their order, so summary lines emitted before the final
  // signal are in run_summary_ when the finish handler reads it.
  connect(worker_.get(), &WorkerThread::finished, this, &MainWindow::on_process_finished,
          Qt::QueuedConnection);
  connect(worker_.get(), &WorkerThread::error, this, &MainWindow::on_process_error,
          Qt::QueuedConnection);
  connect(worker_.get(), &WorkerThread::progress, progress_bar, &QProgressBar::setValue,
          Qt::QueuedConnection);
  connect(worker_.get(), &WorkerThread::file_summary, this, &MainWindow::on_file_summary,
          Qt::QueuedConnection);
  connect(worker_.get(), &WorkerThread::spans_found, this, &MainWindow::on_spans_found,
          Qt::QueuedConnection);
  connect_run_progress(*worker_);
  // Set before the thread starts. The queued handlers that clear it cannot run until control is
  // back in the event loop, so even a very short run cannot have its reset overwritten here.
  run_active_ = true;
  worker_->start();
}

void MainWindow::on_process_finished(const QString& output_dir) {
  run_active_ = false;
  set_run_controls_enabled(true);
  status_label->setText("处理完成");

  // Counts the files this run was given; input_files_ holds the window's present selection, which
  // may differ by now.
  const qsizetype count = worker_ ? worker_->input_files().size() : 0;
  // Emptied before the box opens, because exec() runs an event loop in which further slots can be
  // called.
  const QStringList summary = std::exchange(run_summary_, {});
  int with_warnings = 0;
  int without_text = 0;
  // Counts files, not warnings. Three lines, one with two warnings and another with no text and no
  // warnings, give with_warnings 1 and without_text 1.
  for (const QString& line : summary) {
    const SummaryParts parts = split_summary_line(line);
    with_warnings += parts.warnings.isEmpty() ? 0 : 1;
    without_text += parts.no_text ? 1 : 0;
  }

  QMessageBox box(this);
  // "成功" only when every file has an output with text.
  box.setWindowTitle(without_text ? "提示" : "成功");
  box.setIcon(without_text ? QMessageBox::Warning : QMessageBox::Information);
  QString text =
      without_text
          ? QString(
                "处理完成，但有 %1 个文件没有读出任何文字（可能是未识别的扫描件），其输出中"
                "没有内容。\n共处理 %2 个文件。\n\n处理后的文件以 'processed_' 为前缀保存。")
                .arg(without_text)
                .arg(count)
          : QString(
                "所有文件处理完成！\n共处理 %1 个文件。\n\n处理后的文件以 'processed_' "
                "为前缀保存。")
                .arg(count);
  if (with_warnings) {
    text += QString("\n\n其中 %1 个文件有警告，请查看下方列表。").arg(with_warnings);
  }
  // Each store that could not be read adds its own paragraph, so the user learns that the
  // whitelist or the word table did not take effect although the run completed.
  for (const StoreProblem& problem : filter_->store_problems()) {
    text += is_whitelist_problem(problem)
                ? "\n\n注意：白名单文件无法读取，本次按空白名单处理。"
                : "\n\n注意：敏感词表文件无法读取，本次没有替换任何敏感词。";
  }
  const QString note = no_names_note(filter_->ai_ner());
  if (!note.isEmpty()) text += "\n\n" + note;
  box.setText(text);
  QPushButton* open_button = box.addButton("打开输出目录", QMessageBox::ActionRole);
  open_button->setObjectName("open_output_btn");
  QPushButton* ok_button = box.addButton("确定", QMessageBox::AcceptRole);
  ok_button->setObjectName("ok_btn");
  // Enter just closes the box; the folder opens only after a deliberate click on the other button.
  box.setDefaultButton(ok_button);
  if (!summary.isEmpty()) add_completion_list(box, summary);
  box.exec();
  if (box.clickedButton() == open_button) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(output_dir));
  }
}

// Places the list inside the message box's own grid layout, so it has to be called before the box
// is shown. Each file line is followed by its warnings, indented and in red.
void MainWindow::add_completion_list(QMessageBox& box, const QStringList& summary) {
  // What was masked in each file, and its warnings, where they can be read at once: a list under
  // the text rather than Qt's small details box.
  auto* list = new QListWidget;
  list->setObjectName("completion_list");
  list->setWordWrap(true);
  list->setMinimumSize(480, 160);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  for (const QString& line : summary) {
    const SummaryParts parts = split_summary_line(line);
    list->addItem(parts.file_line);
    for (const QString& warning : parts.warnings) {
      auto* item = new QListWidgetItem("    " + warning);
      item->setForeground(QColor("#c0392b"));
      list->addItem(item);
    }
  }
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  // Under the text and above the buttons: the button row moves down by one.
  auto* buttons = box.findChild<QDialogButtonBox*>();
  // The row after the last one serves when no button box is found in the grid. Otherwise
  // getItemPosition() overwrites it with the row of the buttons: buttons in row 2 put the list in
  // row 2 and move themselves to row 3.
  int row = grid->rowCount();
  if (buttons && grid->indexOf(buttons) >= 0) {
    int column = 0, row_span = 0, column_span = 0;
    grid->getItemPosition(grid->indexOf(buttons), &row, &column, &row_span, &column_span);
    // Takes the buttons out of the layout without deleting them, so they can be added again one
    // row lower.
    grid->removeWidget(buttons);
    grid->addWidget(buttons, row + 1, column, row_span, column_span);
  }
  grid->addWidget(list, row, 0, 1, grid->columnCount());
}

// Ends the run like on_process_finished(), but the summary lines now serve to tell which files
// were written before the failure. Warnings are dropped and only the file lines are kept.
void MainWindow::on_process_error(const QString& error_msg) {
  run_active_ = false;
  set_run_controls_enabled(true);
  status_label->setText("处理失败");
  QStringList written;
  for (const QString& line : std::exchange(run_summary_, {}))
    written << split_summary_line(line).file_line;
  QMessageBox box(QMessageBox::Critical, "错误", "处理文件时发生错误: " + user_message(error_msg),
                  QMessageBox::Ok, this);
  if (!written.isEmpty()) {
    box.setInformativeText(
        QString("出错之前已写出 %1 个文件，它们保留在输出目录中。").arg(written.size()));
  }
  // The engine's own message, for whoever helps the user.
  QString details = error_msg;
  // The names go into the expandable details, while the visible text gives only their number.
  if (!written.isEmpty()) details += "\n\n" + written.join("\n");
  box.setDetailedText(details);
  box.exec();
}

}  // namespace velmora::gui
