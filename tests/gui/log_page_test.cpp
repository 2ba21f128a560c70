// SPDX-License-Identifier: AGPL-3.0-or-later
// The log page: reloading the in-memory buffer on entry and on "刷新日志".
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>

#include "common/logger.h"
#include "gui/main_window.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;

// Checks that the log page shows a copy of the in-memory log buffer, taken when the page is
// entered and when the refresh button is clicked, and not updated in between. The tests write
// records through the logger, trigger one of the two reloads and compare the view with the buffer.
// init() empties the buffer before building the window, since both the logger and its buffer are
// shared by the whole program.
class LogPageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    velmora::memory_handler().clear();
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    nav_ = find<QListWidget>(window_.get(), "nav_list");
    view_ = find<QTextEdit>(window_.get(), "log_text_edit");
    refresh_ = find<QPushButton>(window_.get(), "refresh_log_btn");
    QVERIFY(nav_ && view_ && refresh_);
  }
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void enteringThePageShowsTheBufferWithTheNewestLineAtTheEnd() {
    QVERIFY(view_->isReadOnly());
    QVERIFY(view_->toPlainText().isEmpty());
    velmora::logger().info("first marker");
    // Row 3 is the log page. Changing to it is what triggers the reload; until then the view is
    // empty.
    nav_->setCurrentRow(3);
    QCOMPARE(view_->toPlainText(), QString::fromStdString(velmora::memory_handler().get_logs()));
    QVERIFY(view_->toPlainText().endsWith("first marker"));
    QVERIFY(view_->textCursor().atEnd());
  }

  void refreshReloadsWithoutLeavingThePage() {
    nav_->setCurrentRow(3);
    velmora::logger().warning("second marker");
    // The record is in the buffer but not in the view, so the click that follows must be what
    // brings it in.
    QVERIFY(!view_->toPlainText().contains("second marker"));
    refresh_->click();
    QVERIFY(view_->toPlainText().endsWith("second marker"));
    QVERIFY(view_->textCursor().atEnd());
  }

  void aTagLikeRecordDoesNotTurnTheViewIntoRichText() {
    velmora::memory_handler().clear();
    // QTextEdit guesses the format when given text through setText(), and a tag at hand could make
    // it choose HTML. The tags would then vanish and the line break before the second record would
    // be lost.
    velmora::logger().info("<b>report</b>.txt failed");
    velmora::logger().info("next line");
    refresh_->click();
    QCOMPARE(view_->toPlainText(), QString::fromStdString(velmora::memory_handler().get_logs()));
    QVERIFY(view_->toPlainText().contains("<b>report</b>"));
  }

  void theViewHoldsNoMoreThanTheBufferAndShowsItsLastLine() {
    nav_->setCurrentRow(3);
    for (int i = 0; i < 1100; ++i) velmora::logger().info("line " + std::to_string(i));
    // Scrolls to the top first, so that the position checked below can only come from the refresh.
    view_->verticalScrollBar()->setValue(0);
    refresh_->click();
    const QStringList lines = view_->toPlainText().split('\n');
    QCOMPARE(lines.size(), 1000);
    QVERIFY(lines.last().endsWith("line 1099"));
    // Scrolled down from the top so far that the cursor, on the last line, is in sight.
    QVERIFY(view_->verticalScrollBar()->value() > 0);
    QVERIFY(view_->viewport()->rect().contains(view_->cursorRect()));
  }

 private:
  std::unique_ptr<MainWindow> window_;
  QListWidget* nav_ = nullptr;
  QTextEdit* view_ = nullptr;
  QPushButton* refresh_ = nullptr;
};

VELMORA_GUI_TEST_MAIN(LogPageTest)
#include "log_page_test.moc"
