// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/word_table.h"

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QKeyEvent>
#include <QSet>
#include <algorithm>

#include "common/text.h"
#include "gui/qt_text.h"

namespace velmora::gui {
namespace {

// Turns the table's rows into a word map, and keeps the table's warnings current while the user
// edits or pastes. Edits in the word column and finished pastes both lead to mark_words, which
// rechecks the whole table, since one changed word can affect the marks of other rows. Marking
// touches only background and tooltip; collect_word_map reads the texts unchanged.
const QColor kMarked("#fff3cd");

}  // namespace

WordMap collect_word_map(const QTableWidget& table) {
  WordMap words;
  for (int row = 0; row < table.rowCount(); ++row) {
    const QTableWidgetItem* word = table.item(row, 0);
    if (!word) continue;
    std::u32string key = to_u32(word->text());
    if (is_blank(key)) continue;
    const QTableWidgetItem* replacement = table.item(row, 1);
    // Only an empty replacement falls back to "***"; one made of blanks is kept.
    std::u32string value = replacement && !replacement->text().isEmpty()
                               ? to_u32(replacement->text())
                               : std::u32string(U"***");
    words.set(std::move(key), std::move(value));
  }
  return words;
}

WordTable::WordTable(QWidget* parent) : QTableWidget(parent) {
  connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // mark_words changes items itself, which emits itemChanged again; without the flag it would
    // call itself endlessly.
    if (!marking_ && item->column() == 0) mark_words();
  });
}

void WordTable::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste) && state() != QAbstractItemView::EditingState) {
    paste_rows(QApplication::clipboard()->text());
    event->accept();
    return;
  }
  QTableWidget::keyPressEvent(event);
}

void WordTable::paste_rows(const QString& text) {
  QString cleaned = text;
  // "\r\n" must go first, or each one would become two line breaks.
  cleaned.replace("\r\n", "\n").replace('\r', '\n');
  // A spreadsheet ends the last row with a line break too.
  if (cleaned.endsWith('\n')) cleaned.chop(1);
  if (cleaned.isEmpty()) return;
  const QStringList lines = cleaned.split('\n');
  // currentRow() is -1 when no cell is current; the paste then starts at the top.
  const int first_row = std::max(0, currentRow());
  const int first_column = std::max(0, currentColumn());
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const int row = first_row + static_cast<int>(i);
    // Rows are visited one by one, so a single insertion is enough for each.
    if (row >= rowCount()) insertRow(rowCount());
    const QStringList cells = lines[i].split('\t');
    for (qsizetype j = 0; j < cells.size(); ++j) {
      const int column = first_column + static_cast<int>(j);
      if (column >= columnCount()) break;  // a third column has no place in the table
      if (QTableWidgetItem* existing = item(row, column)) {
        existing->setText(cells[j]);
      } else {
        setItem(row, column, new QTableWidgetItem(cells[j]));
      }
    }
  }
  mark_words();
}

void WordTable::mark_words() {
  marking_ = true;
  // Holds the first row of each word, so with the same word in rows 0, 2 and 5 both later rows
  // name row 1 in their tooltip.
  QHash<QString, int> first_row_of;
  for (int row = 0; row < rowCount(); ++row) {
    QTableWidgetItem* word = item(row, 0);
    if (!word) continue;
    const QString text = word->text();
    QString why;
    if (!is_blank(to_u32(text))) {
      const auto earlier = first_row_of.constFind(text);
      if (earlier != first_row_of.constEnd()) {
        why = QString("与第 %1 行的词重复：保存时只保留一次，使用最后一行的替换词。")
                  .arg(*earlier + 1);
      } else {
        first_row_of.insert(text, row);
      }
      if (to_qstring(trim(to_u32(text))) != text) {
        if (!why.isEmpty()) why += "\n";
        why += "词的开头或结尾有空格：按原样保存，只有连同空格完全相同的文字才会被替换。";
      }
    }
    word->setBackground(why.isEmpty() ? QBrush() : QBrush(kMarked));
    word->setToolTip(why);
  }
  marking_ = false;
}

QList<int> WordTable::selected_rows() const {
  // A row with both cells selected appears twice in selectedItems(); the set keeps it once.
  QSet<int> rows;
  for (const QTableWidgetItem* cell : selectedItems()) rows.insert(cell->row());
  QList<int> sorted(rows.begin(), rows.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace velmora::gui
