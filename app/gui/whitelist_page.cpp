// SPDX-License-Identifier: AGPL-3.0-or-later
// The whitelist page and the log page of MainWindow.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "common/logger.h"
#include "common/text.h"
#include "gui/exception_hook.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"

namespace velmora::gui {
namespace {

// Builds two pages of the main window and handles their buttons. The whitelist page loads the
// filter's user terms into its list once, when it is created; after that the add and remove slots
// change the list widget and the whitelist manager side by side, so an edit to either slot must
// keep both in step. Calls that change the manager run inside run_guarded. The log page starts
// with an empty read-only view, and refresh_log replaces its whole text from the in-memory log
// handler. Each page must be created before its slots run, because they use the widgets made
// there.
const char* const kWhitelistStyle =
    "QListWidget { border: 1px solid #dcdde1; border-radius: 4px; padding: 5px; "
    "font-size: 14px; }"
    " QListWidget::item { padding: 8px; }";

const char* const kAddTermStyle =
    "QPushButton { background-color: #2ecc71; color: white; border: none; padding: 8px 15px; "
    "border-radius: 4px; }"
    " QPushButton:hover { background-color: #27ae60; }";

const char* const kRemoveTermStyle =
    "QPushButton { background-color: #e74c3c; color: white; border: none; padding: 8px 15px; "
    "border-radius: 4px; }"
    " QPushButton:hover { background-color: #c0392b; }";

const char* const kLogViewStyle =
    "QTextEdit { background-color: #f5f6fa; border: 1px solid #dcdde1; border-radius: 4px; "
    "padding: 10px; font-family: Consolas, Monaco, monospace; font-size: 12px; }";

const char* const kRefreshStyle =
    "QPushButton { background-color: #95a5a6; color: white; border: none; padding: 8px 15px; "
    "border-radius: 4px; font-size: 14px; }"
    " QPushButton:hover { background-color: #7f8c8d; }";

}  // namespace

void MainWindow::create_whitelist_page() {
  QVBoxLayout* layout = nullptr;
  // `layout` is null until make_page sets it through its second argument, so this call comes
  // before any addWidget.
  QWidget* page = make_page("白名单设置 (不进行脱敏的词汇)", layout, "whitelist_page");

  // Widgets here are made without a parent; adding them to the page's layouts lets Qt reparent
  // them to the page, which then deletes them.
  auto* hint =
      new QLabel("提示：系统已内置常见历史人物白名单（如孔子、李白、诸葛亮等），无需重复添加。");
  hint->setObjectName("whitelist_hint_label");
  hint->setWordWrap(true);
  hint->setStyleSheet("color: #7f8c8d; font-style: italic;");
  layout->addWidget(hint);
  whitelist_store_problem_label = make_problem_label("whitelist_store_problem_label");
  layout->addWidget(whitelist_store_problem_label);

  whitelist_list = new QListWidget;
  whitelist_list->setObjectName("whitelist_list");
  whitelist_list->setStyleSheet(kWhitelistStyle);
  // Code-point order: std::u32string compares element by element, a prefix first.
  std::vector<std::u32string> terms = filter_->whitelist_manager().user_whitelist();
  std::sort(terms.begin(), terms.end());
  for (const std::u32string& term : terms) whitelist_list->addItem(to_qstring(term));
  layout->addWidget(whitelist_list);

  auto* row = new QHBoxLayout;
  whitelist_input = new QLineEdit;
  whitelist_input->setObjectName("whitelist_input");
  whitelist_input->setPlaceholderText("输入自定义白名单词汇...");
  // Enter adds, as the button does.
  connect(whitelist_input, &QLineEdit::returnPressed, this, &MainWindow::add_whitelist_term);
  auto* add_button = new QPushButton("添加");
  add_button->setObjectName("add_whitelist_btn");
  add_button->setStyleSheet(kAddTermStyle);
  connect(add_button, &QPushButton::clicked, this, &MainWindow::add_whitelist_term);
  auto* remove_button = new QPushButton("删除选中");
  remove_button->setObjectName("remove_whitelist_btn");
  remove_button->setStyleSheet(kRemoveTermStyle);
  connect(remove_button, &QPushButton::clicked, this, &MainWindow::remove_whitelist_term);
  row->addWidget(whitelist_input);
  row->addWidget(add_button);
  row->addWidget(remove_button);
  layout->addLayout(row);

  add_page(page);
}

void MainWindow::add_whitelist_term() {
  // Trimming comes first, so blanks alone count as empty and " 李白 " is caught as a duplicate of
  // "李白".
  const QString term = to_qstring(trim(to_u32(whitelist_input->text())));
  if (term.isEmpty()) {
    QMessageBox::warning(this, "提示", "请输入词汇");
    return;
  }
  // Matches the whole text of an item: "李" can still be added while "李白" is in the list.
  if (!whitelist_list->findItems(term, Qt::MatchExactly).isEmpty()) {
    QMessageBox::warning(this, "提示", "该词汇已在白名单中");
    return;
  }
  // Goes to the end of the list; only the terms loaded at creation are sorted.
  whitelist_list->addItem(term);
  // A failed save goes to the hook; the input then keeps its text.
  run_guarded([&] {
    filter_->whitelist_manager().add_term(to_u32(term));
    whitelist_input->clear();
  });
}

void MainWindow::remove_whitelist_term() {
  // This is a separate list of pointers, so the loop below keeps its entries while the widget's
  // own list shrinks.
  const QList<QListWidgetItem*> selected = whitelist_list->selectedItems();
  if (selected.isEmpty()) {
    QMessageBox::warning(this, "提示", "请先选择要删除的词汇");
    return;
  }
  // A failed save goes to the hook and leaves this item, and those after it, in the list.
  run_guarded([&] {
    for (QListWidgetItem* item : selected) {
      // The manager goes first: a throw here skips the deletion, and the item's text is still
      // needed for the call.
      filter_->whitelist_manager().remove_term(to_u32(item->text()));
      // takeItem hands the item over to the caller, hence the delete. The row is looked up each
      // time because earlier removals shift it: with rows 1 and 3 selected, the second item sits
      // at row 2 by its turn.
      delete whitelist_list->takeItem(whitelist_list->row(item));
    }
  });
}

void MainWindow::create_log_page() {
  QVBoxLayout* layout = nullptr;
  QWidget* page = make_page("运行日志", layout, "log_page");

  log_text_edit = new QTextEdit;
  log_text_edit->setObjectName("log_text_edit");
  log_text_edit->setReadOnly(true);
  log_text_edit->setStyleSheet(kLogViewStyle);
  layout->addWidget(log_text_edit);

  auto* refresh_button = new QPushButton("刷新日志");
  refresh_button->setObjectName("refresh_log_btn");
  refresh_button->setStyleSheet(kRefreshStyle);
  connect(refresh_button, &QPushButton::clicked, this, &MainWindow::refresh_log);
  layout->addWidget(refresh_button, 0, Qt::AlignRight);

  add_page(page);
}

void MainWindow::refresh_log() {
  // Plain text, always: a log line holding something tag-like must not turn the whole view into
  // rich text, which would drop the tags and run all lines together.
  log_text_edit->setPlainText(utf8_to_qstring(memory_handler().get_logs()));
  // textCursor() returns a copy, so moving it changes nothing on screen until setTextCursor puts
  // it back; that call also scrolls the view to the newest lines.
  QTextCursor cursor = log_text_edit->textCursor();
  cursor.movePosition(QTextCursor::End);
  log_text_edit->setTextCursor(cursor);
}

}  // namespace velmora::gui
