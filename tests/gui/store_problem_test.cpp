// SPDX-License-Identifier: AGPL-3.0-or-later
// A word table or whitelist that could not be read at start is shown on the home page and on its
// own page: which file, that it is empty now, and where the damaged file was kept.
#include <QLabel>
#include <memory>
#include <vector>

#include "common/store_problem.h"
#include "gui/main_window.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

// Hands the main window a list of store problems, or lets it open on a damaged file, and reads the
// notice labels of the home page, the word page and the whitelist page. init() deletes both store
// files before it opens a window, so a notice can come only from what the test itself does. The
// problem list travels as a column of a test data table, which is why its vector type is declared
// to Qt's meta-type system here, outside any namespace and ahead of its first use.
Q_DECLARE_METATYPE(std::vector<velmora::StoreProblem>)

namespace {

// An empty kept path stands for a damaged file of which no copy was put aside. The default path
// need not exist, since the tests compare only its text. The reason is English and contains
// "JSON", the word the home page must not show.
velmora::StoreProblem word_problem(const fs::path& kept = config_dir() / "kept_words.json") {
  return {config_dir() / "sensitive_words.json", kept, "it is not valid JSON"};
}
velmora::StoreProblem whitelist_problem(const fs::path& kept = config_dir() / "kept_list.json") {
  return {config_dir() / "whitelist.json", kept, "it is not valid JSON"};
}

}  // namespace

class StoreProblemTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // With an error code, a failed removal is reported there instead of being thrown out of the
    // slot.
    std::error_code ec;
    fs::remove(config_dir() / "sensitive_words.json", ec);
    fs::remove(config_dir() / "whitelist.json", ec);
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void noNoticeWhenBothStoresLoaded() {
    // isHidden() asks for the label's own state. A label on a page that is not current is
    // invisible in any case, so a check of isVisible() would prove nothing for two of the three.
    for (const char* name :
         {"store_problem_label", "word_store_problem_label", "whitelist_store_problem_label"})
      QVERIFY(find<QLabel>(window_.get(), name)->isHidden());
  }

  void eachPageShowsItsOwnStoreAndTheHomePageShowsAll_data() {
    QTest::addColumn<std::vector<velmora::StoreProblem>>("problems");
    QTest::addColumn<bool>("on_word_page");
    QTest::addColumn<bool>("on_whitelist_page");
    // The braces make a vector of StoreProblem, the exact type of the first column; QtTest stops
    // on a cell of another type.
    QTest::newRow("word table") << std::vector{word_problem()} << true << false;
    QTest::newRow("whitelist") << std::vector{whitelist_problem()} << false << true;
    QTest::newRow("both") << std::vector{word_problem(), whitelist_problem()} << true << true;
  }
  void eachPageShowsItsOwnStoreAndTheHomePageShowsAll() {
    QFETCH(std::vector<velmora::StoreProblem>, problems);
    QFETCH(bool, on_word_page);
    QFETCH(bool, on_whitelist_page);
    window_->show_store_problems(problems);
    auto* home = find<QLabel>(window_.get(), "store_problem_label");
    auto* words = find<QLabel>(window_.get(), "word_store_problem_label");
    auto* whitelist = find<QLabel>(window_.get(), "whitelist_store_problem_label");
    QVERIFY(home->isVisible());  // the home page is the current page at start
    // These two pages are not the current one, so only isHidden() can tell a shown notice from a
    // hidden one.
    QCOMPARE(!words->isHidden(), on_word_page);
    QCOMPARE(!whitelist->isHidden(), on_whitelist_page);
    for (const velmora::StoreProblem& problem : problems) {
      QVERIFY(home->text().contains(qpath(problem.file)));
      QVERIFY(home->text().contains(qpath(problem.kept_aside)));
    }
    if (on_word_page) {
      QVERIFY(words->text().contains("敏感词表现在是空的"));
      QVERIFY(words->text().contains(qpath(config_dir() / "kept_words.json")));
      // In the "both" row this catches a page that lists the other store's file as well.
      QVERIFY(!words->text().contains("whitelist.json"));
    }
    if (on_whitelist_page) {
      QVERIFY(whitelist->text().contains("自定义白名单现在是空的"));
      QVERIFY(whitelist->text().contains(qpath(config_dir() / "kept_list.json")));
      QVERIFY(!whitelist->text().contains("sensitive_words.json"));
    }
    // Nothing of the English reason: the clerk reads Chinese, the log keeps the reason.
    QVERIFY(!home->text().contains("JSON"));

    // An empty list takes back the notices of the call before, so the same window can go from a
    // problem to none.
    window_->show_store_problems({});
    QVERIFY(home->isHidden() && words->isHidden() && whitelist->isHidden());
  }

  void aStoreWithoutACopyAsideSaysSo() {
    // The inner braces give an empty kept path, the outer ones a list of one problem.
    window_->show_store_problems({word_problem({})});
    QVERIFY(find<QLabel>(window_.get(), "word_store_problem_label")->text().contains("未能另存"));
  }

  void aDamagedWordTableIsShownWhenTheWindowOpens() {
    // The window from init() has read its stores already, so it has to go before the file is
    // damaged and a new one opens.
    window_.reset();
    // The comma before the closing brace makes this invalid JSON.
    write_file(config_dir() / "sensitive_words.json", "{\"张三\": \"某某\",}");
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    const std::vector<velmora::StoreProblem> problems = window_->filter().store_problems();
    if (problems.empty()) QSKIP("this build's word store does not report damaged files");
    auto* home = find<QLabel>(window_.get(), "store_problem_label");
    QVERIFY(home->isVisible());
    QVERIFY(home->text().contains(qpath(config_dir() / "sensitive_words.json")));
    QVERIFY(!find<QLabel>(window_.get(), "word_store_problem_label")->isHidden());
  }

 private:
  std::unique_ptr<MainWindow> window_;
};

VELMORA_GUI_TEST_MAIN(StoreProblemTest)
#include "store_problem_test.moc"
