// SPDX-License-Identifier: AGPL-3.0-or-later
// One window per configuration folder: the second start finds the lock held and asks the first
// window to come forward.
#include <QFile>
#include <QSignalSpy>
#include <memory>

#ifndef Q_OS_WIN
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "gui/qt_text.h"
#include "gui/velmora_application.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;

// Takes several SingleWindowLock objects on temporary folders, mostly within one process, to play
// the part of separate starts. While one holds a folder, acquire() on another fails and makes the
// holder emit activation_requested; once the holder is gone, acquire() succeeds again. Each test
// makes its own folders, so no lock carries over.
class SingleWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void secondStartIsRefusedAndBringsTheFirstForward() {
    const QString folder = qpath(make_temp_dir("one-window"));
    SingleWindowLock first(folder);
    QVERIFY(first.acquire());
    QSignalSpy asked(&first, &SingleWindowLock::activation_requested);
    {
      // Gone before the signal is awaited: the request must outlive its sender, and its end must
      // not free the lock of the first, as the third start shows.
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
    // Destroying the object is all it takes to release the lock.
    first.reset();
    SingleWindowLock next(folder);
    QVERIFY(next.acquire());
  }

  // A window that crashed leaves its lock file; the next start takes it over.
  void lockOfAProcessThatEndedIsTakenOver() {
#ifdef Q_OS_WIN
    QSKIP("needs fork");
#else
    const QString folder = qpath(make_temp_dir("crashed"));
    const pid_t child = ::fork();
    if (child == 0) {
      // The exit code carries the result to the parent.
      SingleWindowLock crashed(folder);
      ::_exit(crashed.acquire() ? 0 : 1);  // ends without unlocking
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child has been waited for, so the holder is really dead when the next start tries.
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Shows that the takeover happens with the old lock file still in place.
    QVERIFY(QFile::exists(folder + "/velmora.lock"));
    SingleWindowLock next(folder);
    QVERIFY(next.acquire());
#endif
  }

  void otherFoldersHaveTheirOwnWindow() {
    SingleWindowLock a(qpath(make_temp_dir("user-a")));
    SingleWindowLock b(qpath(make_temp_dir("user-b")));
    QVERIFY(a.acquire());
    // Both locks are held at the same time.
    QVERIFY(b.acquire());
  }
};

VELMORA_GUI_TEST_MAIN(SingleWindowTest)
#include "single_window_test.moc"
