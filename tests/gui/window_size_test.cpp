// SPDX-License-Identifier: AGPL-3.0-or-later
// The window at its smallest (800 x 600, or the screen where that is smaller, as at 200 % on a
// 1920 x 1080 screen): every button of every page can still be reached, and Qt's own texts are
// in Chinese once the translations are loaded.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <memory>

#include "gui/main_window.h"
#include "gui/qt_translations.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;

// Shrinks the main window to its minimum size, walks through its four pages and scrolls to each
// button that is not hidden, which must then lie wholly inside both the scroll area and the
// window. The scrolling needs every page to be a QScrollArea. The second test reads texts that Qt
// itself supplies and opens no main window, so cleanup() may find window_ empty.
class WindowSizeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void everyButtonIsReachableAtTheSmallestSize() {
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->resize(window_->minimumSize());
    // These are upper bounds, not exact sizes, because a small screen may bring the minimum below
    // 800 x 600.
    QVERIFY(window_->minimumSize().width() <= 800 && window_->minimumSize().height() <= 600);
    auto* nav = find<QListWidget>(window_.get(), "nav_list");
    auto* stack = find<QStackedWidget>(window_.get(), "stacked_widget");
    for (int page = 0; page < 4; ++page) {
      nav->setCurrentRow(page);
      // The page just made current gets its layout while events are handled; positions read before
      // that could be out of date.
      QCoreApplication::processEvents();
      auto* scroll = qobject_cast<QScrollArea*>(stack->currentWidget());
      QVERIFY(scroll);
      const QRect window_rect = window_->rect();
      for (QPushButton* button : scroll->widget()->findChildren<QPushButton*>()) {
        if (button->isHidden()) continue;
        // Margins of 0 ask for no more scrolling than it takes to show the button itself.
        scroll->ensureWidgetVisible(button, 0, 0);
        QCoreApplication::processEvents();
        // mapTo() turns the button's top left corner into viewport coordinates. A button wider or
        // taller than the viewport fails however far the page is scrolled.
        const QRect in_viewport(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
        const QRect in_window(button->mapTo(window_.get(), QPoint(0, 0)), button->size());
        QVERIFY2(
            scroll->viewport()->rect().contains(in_viewport) && window_rect.contains(in_window),
            qPrintable(QString("page %1: %2 cannot be reached").arg(page).arg(button->text())));
      }
    }
  }

  void qtsOwnTextsAreChinese() {
    // The translations have to be installed before the button box is built, as it takes the texts
    // of its buttons when it creates them.
    QVERIFY(install_qt_translations(*QCoreApplication::instance()));
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QString("取消"));
    // translate() returns its source text when no translation is found, so any other result proves
    // that one was loaded.
    QVERIFY(QCoreApplication::translate("QMessageBox", "Show Details...") != "Show Details...");
  }

 private:
  std::unique_ptr<MainWindow> window_;
};

VELMORA_GUI_TEST_MAIN(WindowSizeTest)
#include "window_size_test.moc"
