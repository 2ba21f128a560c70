// SPDX-License-Identifier: AGPL-3.0-or-later
// The sensitive-word page of MainWindow: the editable word table.
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/word_table.h"

namespace velmora::gui {
namespace {

// Builds the page where the user edits word and replacement pairs, and carries the edits back to
// the filter. The table is filled once from the filter's current words; after that the table alone
// holds the edits, and adding or removing rows leaves the filter untouched. Only saving collects
// the whole table and hands it to the filter, so unsaved edits have no effect on masking.
const char* const kSaveButtonStyle =
    "QPushButton { background-color: #2196F3; color: white; border: none; padding: 10px 20px; "
    "border-radius: 4px; font-size: 14px; }"
    " QPushButton:hover { background-color: #0b7dda; }";

QPushButton* side_button(const QString& text, const QString& object_name) {
  auto* button = new QPushButton(text);
  button->setObjectName(object_name);
  button->setStyleSheet("padding: 8px 15px;");
  return button;
}

}  // namespace

void MainWindow::create_settings_page() {
  QVBoxLayout* layout = nullptr;
  QWidget* page = make_page("敏感词设置", layout, "settings_page");
  word_store_problem_label = make_problem_label("word_store_problem_label");
  layout->addWidget(word_store_problem_label);

  auto* table = new WordTable;
  table->setToolTip("可从表格软件复制两列（敏感词、替换词）后粘贴；标黄的词重复或前后有空格。");
  sensitive_words_table = table;
  sensitive_words_table->setObjectName("sensitive_words_table");
  sensitive_words_table->setColumnCount(2);
  sensitive_words_table->setHorizontalHeaderLabels({"敏感词", "替换词"});
  sensitive_words_table->horizontalHeader()->setStretchLastSection(true);

  // Holding the shared pointer keeps this word map alive for the whole fill loop.
  const std::shared_ptr<const WordMap> words = filter_->custom_words();
  const int n = static_cast<int>(words->size());
  // Leaves at least five blank rows for typing and never shows fewer than ten: 3 words give 10
  // rows, 8 words give 13. Every filled row therefore exists before setItem is called on it.
  sensitive_words_table->setRowCount(std::max(10, n + 5));
  int row = 0;
  for (const auto& [word, replacement] : *words) {
    sensitive_words_table->setItem(row, 0, new QTableWidgetItem(to_qstring(word)));
    sensitive_words_table->setItem(row, 1, new QTableWidgetItem(to_qstring(replacement)));
    ++row;
  }
  // Marks the words just loaded, once all the rows are in place.
  table->mark_words();

  auto* table_row = new QHBoxLayout;
  table_row->addWidget(sensitive_words_table);
  auto* buttons = new QVBoxLayout;
  buttons->setSpacing(10);
  QPushButton* add_button = side_button("添加", "add_word_btn");
  connect(add_button, &QPushButton::clicked, this, &MainWindow::add_sensitive_word);
  QPushButton* remove_button = side_button("删除", "remove_word_btn");
  connect(remove_button, &QPushButton::clicked, this, &MainWindow::remove_sensitive_word);
  buttons->addWidget(add_button);
  buttons->addWidget(remove_button);
  buttons->addStretch();
  table_row->addLayout(buttons);
  layout->addLayout(table_row);

  auto* save_button = new QPushButton("保存设置");
  save_button->setObjectName("save_settings_btn");
  save_button->setStyleSheet(kSaveButtonStyle);
  connect(save_button, &QPushButton::clicked, this, &MainWindow::save_settings);
  layout->addWidget(save_button, 0, Qt::AlignRight);

  add_page(page);
}

// Appends a blank row and makes its word cell current, so the user can type there at once. The row
// has no items yet.
void MainWindow::add_sensitive_word() {
  const int row = sensitive_words_table->rowCount();
  sensitive_words_table->insertRow(row);
  sensitive_words_table->scrollToBottom();
  sensitive_words_table->setCurrentCell(row, 0);
  sensitive_words_table->setFocus();
}

// The cast relies on create_settings_page having put a WordTable in this member.
void MainWindow::remove_sensitive_word() {
  // Every row that holds a selected cell with an item goes, bottom up so that the rows still to
  // go keep their numbers.
  auto* table = static_cast<WordTable*>(sensitive_words_table);
  QList<int> rows = table->selected_rows();
  if (rows.isEmpty()) return;
  std::reverse(rows.begin(), rows.end());
  for (const int row : rows) table->removeRow(row);
  // The marks depend on the other rows too: a word marked as a duplicate may be the only one left
  // after the removal.
  table->mark_words();
}

// Commits the open editor first, since collecting reads the cells and would miss text still being
// typed. Collecting and updating share one try block, so a failure in either shows the error,
// skips the success message and leaves the table as typed for another attempt.
void MainWindow::save_settings() {
  // Moving the current cell away commits an open cell editor into its cell.
  sensitive_words_table->clearFocus();
  sensitive_words_table->setCurrentItem(nullptr);
  try {
    filter_->update_sensitive_words(collect_word_map(*sensitive_words_table));
  } catch (const std::exception& e) {
    QMessageBox::critical(this, "错误", "保存设置失败: " + QString::fromUtf8(e.what()));
    return;
  }
  QMessageBox::information(this, "成功", "敏感词设置已保存！");
}

}  // namespace velmora::gui
