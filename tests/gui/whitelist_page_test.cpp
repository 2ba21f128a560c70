// SPDX-License-Identifier: AGPL-3.0-or-later
// The whitelist page: the sorted list, adding with its warnings, deleting.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <memory>

#include "common/logger.h"
#include "gui/main_window.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

// Works the whitelist page through its own widgets and compares the list on the page, the filter's
// user whitelist and whitelist.json. A test that needs stored terms writes the file first and then
// calls open_window(), because the window reads the file as it opens. open_window() also turns to
// the page and looks up the widget pointers, which belong to window_ and are stale once it is
// reset. init() clears whatever stands under the file's name, so a test starts with no user terms.
class WhitelistPageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    std::error_code ec;
    // One test leaves a directory under this name; remove_all() takes a file as well as a
    // directory with its contents.
    fs::remove_all(config_dir() / "whitelist.json", ec);
  }
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void theUserListIsShownInCodePointOrder() {
    write_file(config_dir() / "whitelist.json",
               "[\n  \"b\",\n  \"张三\",\n  \"B\",\n  \"ab\",\n  \"a\"\n]");
    open_window();
    // Upper case comes first, as B is U+0042 and a is U+0061, and "ab" falls between "a" and "b".
    // An order by language rules would put B beside b.
    QCOMPARE(items(), (QStringList{"B", "a", "ab", "b", "张三"}));
    QVERIFY(find<QLineEdit>(window_.get(), "whitelist_input")->placeholderText() ==
            "输入自定义白名单词汇...");
  }

  void addingTrimsAppendsAndSaves() {
    write_file(config_dir() / "whitelist.json", "[\n  \"b\",\n  \"a\"\n]");
    open_window();
    // Two plain spaces in front and an ideographic space behind: both kinds have to be trimmed.
    type_text(input_, "  Zed\u3000");
    add_->click();
    QCOMPARE(items(), (QStringList{"a", "b", "Zed"}));  // appended, not sorted in
    QVERIFY(input_->text().isEmpty());
    const auto terms = user_list();
    // Searched for rather than compared by position, so the test does not fix the order inside the
    // store.
    QVERIFY(std::find(terms.begin(), terms.end(), U"Zed") != terms.end());
    QVERIFY(read_file(config_dir() / "whitelist.json").find("\"Zed\"") != std::string::npos);

    // Case differs: a new term.
    QTest::keyClicks(input_, "A");
    add_->click();
    QCOMPARE(items().last(), QString("A"));

    // Enter in the input adds, as the button does.
    type_text(input_, "回车");
    QTest::keyClick(input_, Qt::Key_Return);
    QCOMPARE(items().last(), QString("回车"));
    QVERIFY(input_->text().isEmpty());

    // The next start lists the stored terms in order again.
    window_.reset();
    open_window();
    // Terms added by hand stood at the end until now; loading sorts them in, so "A" (U+0041) and
    // "Zed" (Z is U+005A) move ahead of "a".
    QCOMPARE(items(), (QStringList{"A", "Zed", "a", "b", "回车"}));
  }

  void theHintNamesThreeFiguresOfTheBuiltInList() {
    open_window();
    const QString hint = find<QLabel>(window_.get(), "whitelist_hint_label")->text();
    const QString head = "提示：系统已内置常见历史人物白名单（如";
    const QString tail = "等），无需重复添加。";
    // The slice below takes what lies between head and tail, so both have to match first.
    QVERIFY2(hint.startsWith(head) && hint.endsWith(tail), qPrintable(hint));
    const QStringList names =
        hint.mid(head.size(), hint.size() - head.size() - tail.size()).split("、");
    QCOMPARE(names.size(), 3);
    const auto builtin = window_->filter().whitelist_manager().system_whitelist();
    for (const QString& name : names) {
      // The names are compared as whole UTF-32 strings, the form in which the built-in list holds
      // its terms.
      QVERIFY2(std::find(builtin.begin(), builtin.end(), name.toStdU32String()) != builtin.end(),
               qPrintable(name));
    }
  }

  void addingWarnsAboutEmptyAndDuplicateInput_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning");
    QTest::newRow("nothing") << ""
                             << "请输入词汇";
    QTest::newRow("spaces") << "   "
                            << "请输入词汇";
    // U+3000 is the space a Chinese input method types; input made only of it counts as empty.
    QTest::newRow("ideographic spaces") << "\u3000\u3000"
                                        << "请输入词汇";
    QTest::newRow("listed") << "a"
                            << "该词汇已在白名单中";
    QTest::newRow("listed after trimming") << " a "
                                           << "该词汇已在白名单中";
  }
  void addingWarnsAboutEmptyAndDuplicateInput() {
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    write_file(config_dir() / "whitelist.json", "[\n  \"a\"\n]");
    open_window();
    input_->setText(typed);
    BoxRecord box;
    // Passing the window lets the record say whether the box has it as its parent.
    answer_next_box(box, {}, window_.get());
    add_->click();
    // No wait comes before this check, so the box has to open and be answered inside click().
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("提示"));
    QCOMPARE(box.text, warning);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(box.parent_is_window);
    QCOMPARE(items(), QStringList{"a"});
    // The text stays exactly as typed, blanks included, so that the user can correct it.
    QCOMPARE(input_->text(), typed);
  }

  void aTermOnlyOnABuiltInListIsAccepted() {
    // No whitelist file exists here, so the page starts empty although the built-in list has
    // terms.
    open_window();
    const auto builtin = window_->filter().whitelist_manager().system_whitelist();
    if (builtin.empty()) QSKIP("no built-in whitelist among the resources");
    const QString term = QString::fromStdU32String(builtin.front());
    input_->setText(term);
    add_->click();
    // The duplicate check looks at the user's own terms only, so a built-in term is added like any
    // other.
    QCOMPARE(items(), QStringList{term});
  }

  void deletingTakesTheSelectedTermOutOfListAndStore() {
    write_file(config_dir() / "whitelist.json", "[\n  \"甲\",\n  \"乙\"\n]");
    open_window();
    // 乙 is U+4E59 and 甲 is U+7532, so the stored order is turned round and row 0 is 乙, the term
    // deleted below.
    QCOMPARE(items(), (QStringList{"乙", "甲"}));
    list_->item(0)->setSelected(true);
    remove_->click();
    QCOMPARE(items(), QStringList{"甲"});
    QCOMPARE(user_list(), std::vector<std::u32string>{U"甲"});
    QVERIFY(read_file(config_dir() / "whitelist.json").find("乙") == std::string::npos);
  }

  void aFailedSaveGoesToTheHookAndKeepsTheInput() {
    open_window();
    // A directory where the whitelist file should be makes every save fail.
    fs::create_directories(config_dir() / "whitelist.json");
    // Emptied here so that the entry found below can come only from this click.
    velmora::memory_handler().clear();
    input_->setText("王五");
    add_->click();
    QVERIFY(QString::fromStdString(velmora::memory_handler().get_logs())
                .contains("CRITICAL - Uncaught exception"));
    // The term is already in the list when the save throws, and it stays there; this is why a
    // second try counts as a duplicate.
    QCOMPARE(items(), QStringList{"王五"});
    QCOMPARE(input_->text(), QString("王五"));

    // Adding it again is a duplicate now.
    BoxRecord box;
    answer_next_box(box);
    add_->click();
    // If no box had opened, the recorded text would be empty and this comparison would fail.
    QCOMPARE(box.text, QString("该词汇已在白名单中"));
  }

  void deletingWithNothingSelectedWarns() {
    open_window();
    // With no rows there can be no selection.
    QCOMPARE(list_->count(), 0);
    BoxRecord box;
    answer_next_box(box, {}, window_.get());
    remove_->click();
    QCOMPARE(box.title, QString("提示"));
    QCOMPARE(box.text, QString("请先选择要删除的词汇"));
  }

 private:
  void open_window() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // Row 2 of the navigation list is the whitelist page. It is made current so that typing and
    // clicking reach widgets that are on screen.
    window_->findChild<QListWidget*>("nav_list")->setCurrentRow(2);
    list_ = find<QListWidget>(window_.get(), "whitelist_list");
    input_ = find<QLineEdit>(window_.get(), "whitelist_input");
    add_ = find<QPushButton>(window_.get(), "add_whitelist_btn");
    remove_ = find<QPushButton>(window_.get(), "remove_whitelist_btn");
    QVERIFY(list_ && input_ && add_ && remove_);
  }

  QStringList items() const {
    QStringList out;
    // Read row by row, so the result has the order shown on the page, which the tests compare.
    for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->text();
    return out;
  }

  std::vector<std::u32string> user_list() {
    return window_->filter().whitelist_manager().user_whitelist();
  }

  std::unique_ptr<MainWindow> window_;
  QListWidget* list_ = nullptr;
  QLineEdit* input_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
};

VELMORA_GUI_TEST_MAIN(WhitelistPageTest)
#include "whitelist_page_test.moc"
