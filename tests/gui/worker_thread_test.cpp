// The worker on its own: the order of its three signals, the progress values, the stop between
// files.
#include <QMutex>
#include <QMutexLocker>
#include <memory>

#include "gui/worker_thread.h"
#include "gui_test_support.h"
#include "redaction/sensitive_filter.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

class WorkerThreadTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { filter_ = std::make_unique<velmora::SensitiveWordFilter>(nullptr); }
  void cleanupTestCase() { filter_.reset(); }

  void signalsComeInOrder_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one file") << QStringList{"a.txt"} << QString()
                              << QStringList{"progress 0",
                                             "summary a.txt → processed_a.txt：手机号 1",
                                             "progress 100", "finished OUT"};
    QTest::newRow("three files") << QStringList{"a.txt", "b.txt", "c.txt"} << QString()
                                 << QStringList{
                                        "progress 0",   "summary a.txt → processed_a.txt：手机号 1",
                                        "progress 33",  "summary b.txt → processed_b.txt：手机号 1",
                                        "progress 66",  "summary c.txt → processed_c.txt：手机号 1",
                                        "progress 100", "finished OUT"};
    QTest::newRow("second of three fails")
        << QStringList{"a.txt", "b.txt", "c.txt"} << QString("b.txt")
        << QStringList{"progress 0", "summary a.txt → processed_a.txt：手机号 1", "progress 33",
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
    for (QString& e : shown) {
      if (e.startsWith("error ")) e = "error";
      e.replace(qpath(dir), "OUT");
    }
    QCOMPARE(shown, expected);
    if (!missing.isEmpty()) {
      QVERIFY(events.last().size() > QString("error ").size());
      QVERIFY(fs::exists(dir / "processed_a.txt"));
      QVERIFY(!fs::exists(dir / "processed_c.txt"));
    }
  }

  void aStopRequestedBeforeAFileEndsTheRunSilently() {
    const fs::path dir = make_temp_dir("worker");
    WorkerThread worker(*filter_, make_inputs(dir, {"a.txt", "b.txt"}, {}), qpath(dir));
    worker.request_stop();
    QCOMPARE(run_and_record(worker), QStringList{});
    QVERIFY(!fs::exists(dir / "processed_a.txt"));
  }

 private:
  static QStringList make_inputs(const fs::path& dir, const QStringList& names,
                                 const QString& missing) {
    QStringList paths;
    for (const QString& name : names) {
      if (name != missing) write_file(dir / name.toStdString(), "call 13812345678\n");
      paths << qpath(dir / name.toStdString());
    }
    return paths;
  }

  // Records the signals as the worker emits them, across all of them, in one sequence.
  static QStringList run_and_record(WorkerThread& worker) {
    auto events = std::make_shared<QStringList>();
    auto mutex = std::make_shared<QMutex>();
    auto record = [events, mutex](const QString& event) {
      QMutexLocker lock(mutex.get());
      *events << event;
    };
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
    worker.start();
    worker.wait();
    QMutexLocker lock(mutex.get());
    return *events;
  }

  std::unique_ptr<velmora::SensitiveWordFilter> filter_;
};

VELMORA_GUI_TEST_MAIN(WorkerThreadTest)
#include "worker_thread_test.moc"
