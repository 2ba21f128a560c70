// SPDX-License-Identifier: AGPL-3.0-or-later
// The sensitive-word page: filling the table, adding and removing rows, and saving by the
// collection rule.
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <memory>

#include "common/logger.h"
#include "gui/main_window.h"
#include "gui/word_table.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

namespace {

using Pairs = QList<QPair<QString, QString>>;

Pairs pairs_of(const velmora::WordMap& words) {
  Pairs out;
  for (const auto& [word, replacement] : words) {
    out << qMakePair(QString::fromStdU32String(word), QString::fromStdU32String(replacement));
  }
  return out;
}

// The store file for the given entries, in its own layout (the platform's line ending is LF here).
std::string store_json(const Pairs& entries) {
  if (entries.isEmpty()) return "{}";
  std::string out = "{\n";
  for (qsizetype i = 0; i < entries.size(); ++i) {
    out += "  \"" + entries[i].first.toStdString() + "\": \"" + entries[i].second.toStdString() +
           "\"" + (i + 1 < entries.size() ? ",\n" : "\n");
  }
  return out + "}";
}

}  // namespace

class SettingsPageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    std::error_code ec;
    fs::remove_all(config_dir() / "sensitive_words.json", ec);
  }
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void tableIsFilledFromTheStore_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("rows");
    QTest::newRow("empty store") << 0 << 10;
    QTest::newRow("five entries") << 5 << 10;
    QTest::newRow("seven entries") << 7 << 12;
  }
  void tableIsFilledFromTheStore() {
    QFETCH(int, entries);
    QFETCH(int, rows);
    Pairs stored;
    for (int i = 0; i < entries; ++i) {
      stored << qMakePair(QString("词%1").arg(i), QString("替%1").arg(i));
    }
    if (entries) write_file(config_dir() / "sensitive_words.json", store_json(stored));
    open_window();
    QCOMPARE(table_->columnCount(), 2);
    QCOMPARE(table_->horizontalHeaderItem(0)->text(), QString("敏感词"));
    QCOMPARE(table_->horizontalHeaderItem(1)->text(), QString("替换词"));
    QCOMPARE(table_->rowCount(), rows);
    for (int i = 0; i < rows; ++i) {
      if (i < entries) {
        QVERIFY(table_->item(i, 0) && table_->item(i, 1));
        QCOMPARE(table_->item(i, 0)->text(), stored[i].first);
        QCOMPARE(table_->item(i, 1)->text(), stored[i].second);
      } else {
        QVERIFY(!table_->item(i, 0) && !table_->item(i, 1));
      }
    }
  }

  void collectionRuleSkipsBlankRowsKeepsTextAndMergesDuplicates() {
    open_window();
    set_row(0, "甲", "A");
    set_row(1, "   ", "不计");            // a word of spaces only
    set_row(2, std::nullopt, "无词");     // a replacement without a word
    set_row(3, " 乙 ", std::nullopt);     // untrimmed word, replacement never edited
    set_row(4, "丙", "");                 // replacement emptied
    set_row(5, "\u3000", "ideographic");  // the ideographic space is whitespace
    set_row(6, "丁", "  ");               // a replacement of spaces is kept as typed
    set_row(7, "甲", "B");                // same word again: later value, first position
    QCOMPARE(pairs_of(collect_word_map(*table_)),
             (Pairs{{"甲", "B"}, {" 乙 ", "***"}, {"丙", "***"}, {"丁", "  "}}));

    BoxRecord box;
    answer_next_box(box, {}, window_.get());
    save_->click();
    QCOMPARE(box.title, QString("成功"));
    QCOMPARE(box.text, QString("敏感词设置已保存！"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QVERIFY(box.parent_is_window);
    QCOMPARE(pairs_of(*window_->filter().custom_words()),
             (Pairs{{"甲", "B"}, {" 乙 ", "***"}, {"丙", "***"}, {"丁", "  "}}));
    QCOMPARE(read_file(config_dir() / "sensitive_words.json"),
             store_json({{"甲", "B"}, {" 乙 ", "***"}, {"丙", "***"}, {"丁", "  "}}));
    // The table is not refilled: duplicates and blank rows stay as typed.
    QCOMPARE(table_->item(7, 0)->text(), QString("甲"));
    QCOMPARE(table_->item(1, 0)->text(), QString("   "));

    // Saving again without edits writes the same map and says so again.
    BoxRecord again;
    answer_next_box(again);
    save_->click();
    QCOMPARE(again.text, QString("敏感词设置已保存！"));
    QCOMPARE(read_file(config_dir() / "sensitive_words.json"),
             store_json({{"甲", "B"}, {" 乙 ", "***"}, {"丙", "***"}, {"丁", "  "}}));
  }

  void saveCommitsAnOpenCellEditor() {
    open_window();
    table_->setFocus();
    table_->setCurrentCell(0, 0);
    table_->edit(table_->model()->index(0, 0));
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    type_text(editor, "机密");
    QCOMPARE(table_->item(0, 0), nullptr);  // still only in the editor

    BoxRecord box;
    answer_next_box(box);
    save_->click();  // a click by code: the focus stays in the editor
    QCOMPARE(box.text, QString("敏感词设置已保存！"));
    QCOMPARE(pairs_of(*window_->filter().custom_words()), (Pairs{{"机密", "***"}}));
    QVERIFY(!table_->currentIndex().isValid());
  }

  void addAppendsAnEmptyCurrentRowAtTheBottom() {
    open_window();
    table_->resize(300, 150);
    add_->click();
    QCOMPARE(table_->rowCount(), 11);
    QCOMPARE(table_->currentRow(), 10);
    QCOMPARE(table_->currentColumn(), 0);
    QVERIFY(!table_->item(10, 0));
    QVERIFY(table_->hasFocus());  // an open editor would hold the focus
    QCOMPARE(table_->verticalScrollBar()->value(), table_->verticalScrollBar()->maximum());

    BoxRecord box;
    answer_next_box(box);
    save_->click();
    QVERIFY(window_->filter().custom_words()->empty());
  }

  void removeTakesEveryRowThatHoldsASelectedItem() {
    open_window();
    set_row(0, "一", "1");
    set_row(1, "二", "2");
    set_row(2, "三", "3");

    // Nothing selected, or only cells without items: nothing happens.
    remove_->click();
    table_->setCurrentCell(5, 0);
    table_->setRangeSelected(QTableWidgetSelectionRange(5, 0, 6, 1), true);
    remove_->click();
    QCOMPARE(table_->rowCount(), 10);

    // Every row that holds a selected item goes at once.
    table_->clearSelection();
    table_->item(0, 0)->setSelected(true);
    table_->item(2, 1)->setSelected(true);
    remove_->click();
    QCOMPARE(table_->rowCount(), 8);
    QCOMPARE(pairs_of(collect_word_map(*table_)), (Pairs{{"二", "2"}}));
  }

  void pastingSpreadsheetRowsFillsRowsFromTheCurrentCell() {
    open_window();
    set_row(0, "旧", "old");
    table_->setCurrentCell(1, 0);
    table_->setFocus();
    // Two columns copied from a spreadsheet, twelve rows: more than the table has left.
    QString copied;
    for (int i = 0; i < 12; ++i) copied += QString("词%1\t替%1\r\n").arg(i);
    QApplication::clipboard()->setText(copied);
    QTest::keySequence(table_, QKeySequence::Paste);
    QCOMPARE(table_->rowCount(), 13);
    QCOMPARE(table_->item(1, 0)->text(), QString("词0"));
    QCOMPARE(table_->item(1, 1)->text(), QString("替0"));
    QCOMPARE(table_->item(12, 0)->text(), QString("词11"));
    QCOMPARE(table_->item(12, 1)->text(), QString("替11"));
    QCOMPARE(table_->item(0, 0)->text(), QString("旧"));
    QCOMPARE(collect_word_map(*table_).size(), std::size_t{13});

    // One column pasted into the replacement column fills only that column.
    QApplication::clipboard()->setText("甲\n乙");
    table_->setCurrentCell(0, 1);
    QTest::keySequence(table_, QKeySequence::Paste);
    QCOMPARE(table_->item(0, 1)->text(), QString("甲"));
    QCOMPARE(table_->item(1, 1)->text(), QString("乙"));
    QCOMPARE(table_->item(1, 0)->text(), QString("词0"));
  }

  void duplicatesAndWordsWithEdgeBlanksAreMarkedAndStoredAsTyped() {
    open_window();
    set_row(0, "张三", "某甲");
    set_row(1, " 李四", "某乙");
    set_row(2, "张三", "某丙");
    set_row(3, "王五", "某丁");
    const auto marked = [this](int row) { return !table_->item(row, 0)->toolTip().isEmpty(); };
    QVERIFY(!marked(0) && marked(1) && marked(2) && !marked(3));
    QVERIFY(table_->item(2, 0)->toolTip().contains("与第 1 行的词重复"));
    QVERIFY(table_->item(1, 0)->toolTip().contains("空格"));
    QVERIFY(table_->item(1, 0)->background() != table_->item(0, 0)->background());
    // Marks only: the collection rule is as it was.
    QCOMPARE(pairs_of(collect_word_map(*table_)),
             (Pairs{{"张三", "某丙"}, {" 李四", "某乙"}, {"王五", "某丁"}}));
    // Mending the duplicate takes its mark away.
    table_->item(2, 0)->setText("赵六");
    QVERIFY(!marked(2));
  }

  void aFailedSaveShowsTheError() {
    fs::create_directories(config_dir() / "sensitive_words.json");
    open_window();
    set_row(0, "甲", "A");
    BoxRecord box;
    answer_next_box(box, {}, window_.get());
    save_->click();
    QCOMPARE(box.title, QString("错误"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.startsWith("保存设置失败: "), qPrintable(box.text));
    // The new map is in use all the same, and the table keeps its rows.
    QCOMPARE(pairs_of(*window_->filter().custom_words()), (Pairs{{"甲", "A"}}));
    QCOMPARE(table_->item(0, 0)->text(), QString("甲"));
  }

 private:
  void open_window() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    // Focus moves only in the active window; the editor tests depend on it.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    window_->findChild<QListWidget*>("nav_list")->setCurrentRow(1);
    table_ = find<QTableWidget>(window_.get(), "sensitive_words_table");
    add_ = find<QPushButton>(window_.get(), "add_word_btn");
    remove_ = find<QPushButton>(window_.get(), "remove_word_btn");
    save_ = find<QPushButton>(window_.get(), "save_settings_btn");
    QVERIFY(table_ && add_ && remove_ && save_);
  }

  void set_row(int row, std::optional<QString> word, std::optional<QString> replacement) {
    if (word) table_->setItem(row, 0, new QTableWidgetItem(*word));
    if (replacement) table_->setItem(row, 1, new QTableWidgetItem(*replacement));
  }

  std::unique_ptr<MainWindow> window_;
  QTableWidget* table_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* save_ = nullptr;
};

VELMORA_GUI_TEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
