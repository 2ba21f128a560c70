// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QTableWidget>

#include "common/word_map.h"

class QKeyEvent;

namespace velmora::gui {

// The word map that the rows of the word table stand for, top to bottom: a row counts when its
// word cell holds an item whose text is not blank; the word is kept exactly as typed; an absent
// or empty replacement becomes "***"; a repeated word keeps its first position and takes the
// later replacement. Reads the cells as they stand (an open editor is not committed).
WordMap collect_word_map(const QTableWidget& table);

// The word table of the sensitive-word page: two columns (word, replacement). Pasting text copied
// from a spreadsheet (cells separated by tabs, rows by line breaks) fills rows from the current
// cell on, adding rows as needed. Words that the collection would treat unlike what the user may
// expect are marked, never changed: a word with blanks at its start or end (kept as typed, so it
// only matches with them) and a word that an earlier row already holds (only the last row's
// replacement is used).
class WordTable : public QTableWidget {
  Q_OBJECT

 public:
  explicit WordTable(QWidget* parent = nullptr);

  // Fills cells from `text` as described above.
  void paste_rows(const QString& text);
  // Re-marks every word cell; done by itself on every edit.
  void mark_words();

  // The rows that hold a selected cell with an item, in ascending order.
  QList<int> selected_rows() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool marking_ = false;
};

}  // namespace velmora::gui
