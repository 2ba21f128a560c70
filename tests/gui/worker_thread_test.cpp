// SPDX-License-Identifier: AGPL-3.0-or-later
// The worker on its own: the order of its signals, the progress values, stopping it, and the
// tables its run masks with.
#include <QMutex>
#include <QMutexLocker>
#include <memory>
#include <string>
#include <vector>

#include "common/word_map.h"
#include "gui/worker_thread.h"
#include "gui_test_support.h"
#include "redaction/sensitive_filter.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

// Runs the worker without a window and turns each signal it emits into a line of text, so that a
// whole run can be compared with one expected list. make_inputs() prepares the files and
// run_and_record() connects the signals, starts the thread and returns after it has ended. One
// filter serves all the tests, so a word table set in one would carry over to the next; the test
// that sets one empties it again.
class WorkerThreadTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The null argument means that no name finder is in use, so the summaries below count phone
  // numbers only.
  void initTestCase() { filter_ = std::make_unique<velmora::SensitiveWordFilter>(nullptr); }
  void cleanupTestCase() { filter_.reset(); }

  void signalsComeInOrder_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one file") << QStringList{"a.txt"} << QString()
                              << QStringList{
                                     "progress 0",   "started 1/1 a.txt",
                                     "pieces 1 1",   "summary a.txt → processed_a.txt：手机号 1",
                                     "progress 100", "finished OUT"};
    // Progress is cut to a whole percentage, not rounded: after one file of three it is 33, after
    // two 66 (200 / 3 = 66.6).
    QTest::newRow("three files") << QStringList{"a.txt", "b.txt", "c.txt"} << QString()
                                 << QStringList{
                                        "progress 0",   "started 1/3 a.txt",
                                        "pieces 1 1",   "summary a.txt → processed_a.txt：手机号 1",
                                        "progress 33",  "started 2/3 b.txt",
                                        "pieces 2 1",   "summary b.txt → processed_b.txt：手机号 1",
                                        "progress 66",  "started 3/3 c.txt",
                                        "pieces 3 1",   "summary c.txt → processed_c.txt：手机号 1",
                                        "progress 100", "finished OUT"};
    // b.txt is in the list but not on disk. The sequence ends with the error: no progress 66, no
    // third file and no "finished".
    QTest::newRow("second of three fails")
        << QStringList{"a.txt", "b.txt", "c.txt"} << QString("b.txt")
        << QStringList{"progress 0",  "started 1/3 a.txt",
                       "pieces 1 1",  "summary a.txt → processed_a.txt：手机号 1",
                       "progress 33", "started 2/3 b.txt",
                       "error"};
  }
  void signalsComeInOrder() {
    QFETCH(QStringList, names);
    QFETCH(QString, missing);
    QFETCH(QStringList, expected);
    const fs::path dir = make_temp_dir("worker");
    const QStringList files = make_inputs(dir, names, missing);
    WorkerThread worker(*filter_, files, qpath(dir));
    const QStringList events = run_and_record(worker);
    QStringList shown = events;
    // Works on a copy, because the checks below need the full error message. The temporary
    // directory differs between runs and is replaced by OUT.
    for (QString& e : shown) {
      if (e.startsWith("error ")) e = "error";
      e.replace(qpath(dir), "OUT");
    }
    QCOMPARE(shown, expected);
    if (!missing.isEmpty()) {
      // There has to be some text after the "error " that the recorder itself puts in front.
      QVERIFY(events.last().size() > QString("error ").size());
      // The message names what the run wrote before the failure.
      QVERIFY2(events.last().endsWith("（此前已写入：processed_a.txt）"),
               qPrintable(events.last()));
      QVERIFY(fs::exists(dir / "processed_a.txt"));
      QVERIFY(!fs::exists(dir / "processed_c.txt"));
    }
  }

  void aStopRequestedBeforeTheFirstFileWritesNothing() {
    const fs::path dir = make_temp_dir("worker");
    WorkerThread worker(*filter_, make_inputs(dir, {"a.txt", "b.txt"}, {}), qpath(dir));
    // Asked for before the thread starts, and start() must not clear it. Not even "progress 0" is
    // emitted, and both the written list and the unfinished name are empty.
    worker.request_stop();
    QCOMPARE(run_and_record(worker), QStringList{"stopped [] "});
    QVERIFY(!fs::exists(dir / "processed_a.txt"));
  }

  // The file in progress is given up at its next line and leaves neither an output nor a
  // temporary file; the window learns what was written and what was not.
  void aStopDuringAFileEndsItWithoutOutput() {
    const fs::path dir = make_temp_dir("worker");
    const QStringList files = make_inputs(dir, {"a.txt", "b.txt", "c.txt"}, {});
    // Replaces the single line from make_inputs() with three, so that lines are still left when
    // the stop comes after the first.
    write_file(dir / "b.txt", "1\n2\n3\n");
    // The test does not create "out"; the run has to make it.
    WorkerThread worker(*filter_, files, qpath(dir / "out"));
    // The direct connection runs this on the worker's thread, between two lines of the file. A
    // queued call would go to the test's thread, which is blocked in wait() until the run is over.
    QObject::connect(
        &worker, &WorkerThread::pieces_done, &worker,
        [&worker](int index, int) {
          // The index counts from 1, so 2 is b.txt. It fires at that file's first line, which is
          // why "pieces 2 1" is the last piece recorded.
          if (index == 2) worker.request_stop();
        },
        Qt::DirectConnection);
    QStringList shown = run_and_record(worker);
    for (QString& e : shown) e.replace(qpath(dir / "out"), "OUT");
    QCOMPARE(shown, (QStringList{"progress 0", "started 1/3 a.txt", "pieces 1 1",
                                 "summary a.txt → processed_a.txt：手机号 1", "progress 33",
                                 "started 2/3 b.txt", "pieces 2 1",
                                 "stopped [OUT/processed_a.txt] b.txt"}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      left.push_back(entry.path().filename().string());
    }
    // Listing the whole directory also catches a temporary file under a name the test does not
    // know.
    QCOMPARE(left, std::vector<std::string>{"processed_a.txt"});
  }

  // The run keeps the word map it was created with, whatever is saved before its thread starts.
  void theTablesAreTakenWhenTheRunIsCreated() {
    const fs::path dir = make_temp_dir("worker");
    write_file(dir / "a.txt", "机密\n");
    filter_->update_sensitive_words(velmora::WordMap{{U"机密", U"[密]"}});
    WorkerThread worker(*filter_, {qpath(dir / "a.txt")}, qpath(dir));
    // A worker that looked up the table only when running would find it empty and write 机密
    // unmasked.
    filter_->update_sensitive_words(velmora::WordMap{});
    run_and_record(worker);
    QCOMPARE(QString::fromStdString(read_file(dir / "processed_a.txt")), QString("[密]\n"));
  }

 private:
  static QStringList make_inputs(const fs::path& dir, const QStringList& names,
                                 const QString& missing) {
    QStringList paths;
    for (const QString& name : names) {
      // The missing file gets its path below all the same, so the worker is told about it. The one
      // line with one number is what yields a single piece and "手机号 1" per file.
      if (name != missing) write_file(dir / name.toStdString(), "call 13812345678\n");
      paths << qpath(dir / name.toStdString());
    }
    return paths;
  }

  // Records the signals as the worker emits them, across all of them, in one sequence.
  static QStringList run_and_record(WorkerThread& worker) {
    // Shared ownership, because the connections live as long as the worker, which outlasts this
    // function; each lambda keeps the list and the mutex alive.
    auto events = std::make_shared<QStringList>();
    auto mutex = std::make_shared<QMutex>();
    auto record = [events, mutex](const QString& event) {
      // The signals arrive on the worker's thread while the list is read on the caller's, so both
      // sides take the lock.
      QMutexLocker lock(mutex.get());
      *events << event;
    };
    // Direct connections record at the moment of emission. This keeps the order across different
    // signals and needs no event loop, which the caller does not run while it waits.
    QObject::connect(
        &worker, &WorkerThread::progress, &worker,
        [record](int value) { record(QString("progress %1").arg(value)); }, Qt::DirectConnection);
    QObject::connect(
        &worker, &WorkerThread::finished, &worker,
        [record](const QString& out) { record("finished " + out); }, Qt::DirectConnection);
    QObject::connect(
        &worker, &WorkerThread::file_summary, &worker,
        [record](const QString& line) { record("summary " + line); }, Qt::DirectConnection);
    QObject::connect(
        &worker, &WorkerThread::error, &worker,
        [record](const QString& message) { record("error " + message); }, Qt::DirectConnection);
    QObject::connect(
        &worker, &WorkerThread::file_started, &worker,
        [record](int index, int count, const QString& name) {
          record(QString("started %1/%2 %3").arg(index).arg(count).arg(name));
        },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &WorkerThread::pieces_done, &worker,
        [record](int index, int pieces) { record(QString("pieces %1 %2").arg(index).arg(pieces)); },
        Qt::DirectConnection);
    QObject::connect(
        &worker, &WorkerThread::stopped, &worker,
        [record](const QStringList& written, const QString& unfinished) {
          record("stopped [" + written.join(", ") + "] " + unfinished);
        },
        Qt::DirectConnection);
    worker.start();
    // Only after this is the record complete; the return below hands out a copy.
    worker.wait();
    QMutexLocker lock(mutex.get());
    return *events;
  }

  std::unique_ptr<velmora::SensitiveWordFilter> filter_;
};

VELMORA_GUI_TEST_MAIN(WorkerThreadTest)
#include "worker_thread_test.moc"
