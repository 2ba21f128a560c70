// One window per configuration folder: the second start finds the lock held and asks the first
// window to come forward.
#include <QSignalSpy>
#include <memory>

#include "gui/qt_text.h"
#include "gui/velmora_application.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;

class SingleWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void secondStartIsRefusedAndBringsTheFirstForward() {
    const QString folder = qpath(make_temp_dir("one-window"));
    SingleWindowLock first(folder);
    QVERIFY(first.acquire());
    QSignalSpy asked(&first, &SingleWindowLock::activation_requested);
    {
      SingleWindowLock second(folder);
      QVERIFY(!second.acquire());
    }
    QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 1, 5000);
    SingleWindowLock third(folder);
    QVERIFY(!third.acquire());
    QTRY_COMPARE_WITH_TIMEOUT(asked.count(), 2, 5000);
    QCOMPARE(QString::fromUtf8(kAlreadyRunning), QStringLiteral("程序已在运行"));
  }

  void lockIsFreeAgainOnceTheWindowIsGone() {
    const QString folder = qpath(make_temp_dir("after-close"));
    auto first = std::make_unique<SingleWindowLock>(folder);
    QVERIFY(first->acquire());
    first.reset();
    SingleWindowLock next(folder);
    QVERIFY(next.acquire());
  }

  void otherFoldersHaveTheirOwnWindow() {
    SingleWindowLock a(qpath(make_temp_dir("user-a")));
    SingleWindowLock b(qpath(make_temp_dir("user-b")));
    QVERIFY(a.acquire());
    QVERIFY(b.acquire());
  }
};

VELMORA_GUI_TEST_MAIN(SingleWindowTest)
#include "single_window_test.moc"
