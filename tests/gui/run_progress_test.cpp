// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page during a run: the file in hand and a determinate bar, "停止处理", and closing the
// window while a run goes on.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <memory>

#include "gui/main_window.h"
#include "gui/worker_thread.h"
#include "gui_test_support.h"
#include "support/gui_window.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

// Runs the main window over three one-line files and checks the home page while the worker thread
// is busy and after it stops. Such a run would be over before a test could look at it, so LogGate
// holds the worker at a chosen log message until a condition turns true. Tests that need a run in
// progress arm the gate before they click process_btn, and release it with a flag or by requesting
// a stop.
constexpr int kRunTimeoutMs = 30000;

class RunProgressTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    window_ = open_main_window();
    QVERIFY(window_);
    dir_ = make_temp_dir("in");
    // Qt Test runs all test functions on one object, so the list still holds the paths of the test
    // before.
    files_.clear();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      write_file(dir_ / name, "联系 user@example.com\n");
      files_ << qpath(dir_ / name);
    }
    choose_input_files(*window_, files_);
  }
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void theBarAndStatusFollowTheFileInHand() {
    // Atomic because the gate's condition reads it on the worker's side while the test sets it.
    std::atomic<bool> seen{false};
    LogGate::instance().arm("Starting processing for file: " + files_[0].toStdString(),
                            [&seen] { return seen.load(); });
    BoxRecord box;
    answer_next_box(box, "确定", window_.get());
    button("process_btn")->click();
    auto* bar = find<QProgressBar>(window_.get(), "progress_bar");
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->maximum(), 100);  // determinate while a run goes on
    // The worker announces every file it starts on.
    Q_EMIT window_->worker()->file_started(3, 10, "合同.docx");
    // The run has three files, so "3/10" can only come from the signal emitted by hand. The wait
    // gives the event loop time to deliver it.
    QTRY_COMPARE(status(), QString("正在处理 3/10：合同.docx"));
    // And how far it is in the file, in the file's own units.
    Q_EMIT window_->worker()->file_started(2, 3, "b.txt");
    // The 2 is the position just announced, and the 120 shows up in the status as lines.
    Q_EMIT window_->worker()->pieces_done(2, 120);
    QTRY_COMPARE(status(), QString("正在处理 2/3：b.txt（已处理 120 行）"));
    // Opens the gate; from here on the real run goes to its end.
    seen = true;
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QCOMPARE(bar->value(), 100);
    QCOMPARE(status(), QString("处理完成"));
  }

  void stopEndsTheRunAfterTheFileInHand() {
    // Null until the click creates the worker, but the gate has to be armed before that. The
    // condition takes null as "keep waiting".
    std::atomic<WorkerThread*> worker{nullptr};
    LogGate::instance().arm("Processing completed for " + files_[0].toStdString(), [&worker] {
      WorkerThread* w = worker.load();
      return w && w->stop_requested();
    });
    QVERIFY(button("stop_btn")->isHidden());
    button("process_btn")->click();
    worker = window_->worker();
    QPushButton* stop = button("stop_btn");
    QVERIFY(stop->isVisible() && stop->isEnabled());
    QCOMPARE(stop->text(), QString("停止处理"));
    QTRY_VERIFY(LogGate::instance().reached());  // the first file is in hand
    // Set up before the stop click, since that click also releases the worker and lets the closing
    // box appear.
    BoxRecord box;
    answer_next_box(box, "OK", window_.get());
    stop->click();
    // Checked without waiting: the click itself must disable the button and change the status.
    QVERIFY(!stop->isEnabled());
    QVERIFY(status().startsWith("正在停止"));
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QCOMPARE(box.title, QString("提示"));
    // The gate held the worker when a.txt was done and b.txt not begun, hence exactly one file.
    QVERIFY2(box.text.startsWith("处理已停止。\n停止前已写出 1 个文件"), qPrintable(box.text));
    QCOMPARE(status(), QString("已停止处理"));
    QVERIFY(button("process_btn")->isEnabled());
    QVERIFY(button("stop_btn")->isHidden());
    QVERIFY(fs::exists(dir_ / "processed_a.txt"));
    QVERIFY(!fs::exists(dir_ / "processed_b.txt"));
  }

  // A stop while a file is read: the box names it, it has no output and no temporary file, and
  // the file written before stays.
  void stopInTheMiddleOfAFileNamesItAndLeavesNothingOfIt() {
    std::atomic<WorkerThread*> worker{nullptr};
    // Holds the worker inside the second file: a.txt is already written, b.txt is begun, c.txt is
    // untouched.
    LogGate::instance().arm("Reading b.txt as", [&worker] {
      WorkerThread* w = worker.load();
      return w && w->stop_requested();
    });
    BoxRecord box;
    answer_next_box(box, "OK", window_.get());
    button("process_btn")->click();
    worker = window_->worker();
    QTRY_VERIFY_WITH_TIMEOUT(LogGate::instance().reached(), kRunTimeoutMs);
    button("stop_btn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QVERIFY2(box.text.startsWith("处理已停止。\n停止前已写出 1 个文件"), qPrintable(box.text));
    QVERIFY2(box.text.contains("正在处理的 b.txt 没有写出任何内容"), qPrintable(box.text));
    QCOMPARE(box.detailed_text, QString("processed_a.txt"));
    QCOMPARE(status(), QString("已停止处理"));
    QVERIFY(button("process_btn")->isEnabled());
    // The thread must have ended before the folder is listed, or the listing could catch it still
    // at work.
    QVERIFY(worker.load()->wait(kRunTimeoutMs));
    QStringList names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names << QString::fromStdString(entry.path().filename().string());
    // directory_iterator gives no fixed order. Comparing the whole folder also finds a leftover
    // file whatever its name.
    names.sort();
    QCOMPARE(names, QStringList({"a.txt", "b.txt", "c.txt", "processed_a.txt"}));
  }

  void closingDuringARunAsksFirstAndThenStops() {
    std::atomic<WorkerThread*> worker{nullptr};
    LogGate::instance().arm("Processing completed for " + files_[0].toStdString(), [&worker] {
      WorkerThread* w = worker.load();
      return w && w->stop_requested();
    });
    button("process_btn")->click();
    worker = window_->worker();
    QTRY_VERIFY(LogGate::instance().reached());

    BoxRecord keep;
    answer_next_box(keep, "继续处理", window_.get());
    window_->close();
    // close() returns only after the question is answered, so no wait is needed.
    QVERIFY(keep.seen);
    QCOMPARE(keep.title, QString("提示"));
    QVERIFY(window_->isVisible());
    // The gate is still shut at this point, so the second close below meets the same run.
    QVERIFY(!worker.load()->stop_requested());

    // A record of its own, because keep.seen is already true and would prove nothing.
    BoxRecord close;
    answer_next_box(close, "停止并关闭", window_.get());
    window_->close();
    QVERIFY(close.seen);
    QVERIFY(!window_->isVisible());
    QVERIFY(worker.load()->stop_requested());
    // The window is hidden but not destroyed, and the worker may still be finishing; the files are
    // checked once it has ended.
    QVERIFY(worker.load()->wait(kRunTimeoutMs));
    QVERIFY(fs::exists(dir_ / "processed_a.txt"));
    QVERIFY(!fs::exists(dir_ / "processed_b.txt"));
  }

  // No answer is set up here, so a question would leave close() waiting.
  void closingWhenIdleAsksNothing() {
    window_->close();
    QVERIFY(!window_->isVisible());
  }

 private:
  QPushButton* button(const char* name) { return find<QPushButton>(window_.get(), name); }
  QString status() { return find<QLabel>(window_.get(), "status_label")->text(); }

  std::unique_ptr<MainWindow> window_;
  fs::path dir_;
  QStringList files_;
};

VELMORA_GUI_TEST_MAIN(RunProgressTest)
#include "run_progress_test.moc"
