#include "gui/word_table.h"

#include <QTableWidget>

#include "common/text.h"
#include "gui/qt_text.h"

namespace velmora::gui {

WordMap collect_word_map(const QTableWidget& table) {
  WordMap words;
  for (int row = 0; row < table.rowCount(); ++row) {
    const QTableWidgetItem* word = table.item(row, 0);
    if (!word) continue;
    std::u32string key = to_u32(word->text());
    if (is_blank(key)) continue;
    const QTableWidgetItem* replacement = table.item(row, 1);
    std::u32string value = replacement && !replacement->text().isEmpty()
                               ? to_u32(replacement->text())
                               : std::u32string(U"***");
    words.set(std::move(key), std::move(value));
  }
  return words;
}

}  // namespace velmora::gui
