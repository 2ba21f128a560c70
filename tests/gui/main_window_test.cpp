// SPDX-License-Identifier: AGPL-3.0-or-later
// The window's frame: title, size limits, sidebar, page switching, the logo and the hook for
// failures that escape an event handler.
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTextEdit>
#include <memory>
#include <stdexcept>

#include "common/logger.h"
#include "gui/logo.h"
#include "gui/main_window.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;

namespace {

// An object whose every custom event throws, as a faulty event handler would.
class ThrowingObject : public QObject {
 public:
  bool event(QEvent* e) override {
    // Only the event type the test posts throws. Other events take the normal path, so the object
    // can be created and destroyed without trouble.
    if (e->type() == QEvent::User) throw std::runtime_error("handler broke");
    return QObject::event(e);
  }
};

}  // namespace

// Covers the parts of the window that belong to no single page. Most tests look up child widgets
// by object name in a window built by init(); the logo tests call show_logo() on labels of their
// own, and the last test starts the real program in a process of its own.
class MainWindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // Must come before the window is built: the test of the log page looks for the "Application
    // starting..." record, which is written after this point.
    velmora::memory_handler().clear();
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void startsOnTheHomePageWithTitleAndMinimumSize() {
    QCOMPARE(window_->windowTitle(), QString("Velmora-敏感词过滤工具"));
    // 800 x 600, or the screen where that is smaller (the pages scroll).
    const QSize minimum = QSize(800, 600).boundedTo(window_->screen()->availableSize());
    QCOMPARE(window_->minimumSize(), minimum);
    // Asks for less than the minimum on purpose; the window has to stop at the limit.
    window_->resize(200, 100);
    QVERIFY(window_->width() >= minimum.width() && window_->height() >= minimum.height());

    auto* nav = find<QListWidget>(window_.get(), "nav_list");
    auto* stack = find<QStackedWidget>(window_.get(), "stacked_widget");
    QVERIFY(nav && stack);
    QStringList entries;
    for (int i = 0; i < nav->count(); ++i) entries << nav->item(i)->text();
    QCOMPARE(entries, (QStringList{"首页", "敏感词设置", "白名单设置", "运行日志"}));
    QCOMPARE(nav->currentRow(), 0);
    QCOMPARE(stack->count(), 4);
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(stack->currentWidget()->objectName(), QString("home_page"));
    // The log view is filled on entering its page and not at startup, so it is still empty here.
    QVERIFY(find<QTextEdit>(window_.get(), "log_text_edit")->toPlainText().isEmpty());

    auto* sidebar = find<QWidget>(window_.get(), "sidebar");
    // Maximum and minimum are equal, which fixes the width whatever the layout would prefer.
    QCOMPARE(sidebar->maximumWidth(), 160);
    QCOMPARE(sidebar->minimumWidth(), 160);
    QVERIFY(sidebar->width() <= 160);
    QCOMPARE(find<QLabel>(window_.get(), "version_label")->text(), QString("Version 1.0"));
  }

  void selectingAnEntryShowsItsPageAndTheLogPageReloads() {
    auto* nav = find<QListWidget>(window_.get(), "nav_list");
    auto* stack = find<QStackedWidget>(window_.get(), "stacked_widget");
    auto* log_view = find<QTextEdit>(window_.get(), "log_text_edit");
    const QStringList pages{"home_page", "settings_page", "whitelist_page", "log_page"};
    // Starts with row 1, because row 0 is already current and selecting it would change nothing.
    // Row 3 is left out, as it would fill the log view that must stay empty here.
    for (int row : {1, 2, 0}) {
      nav->setCurrentRow(row);
      QCOMPARE(stack->currentWidget()->objectName(), pages[row]);
      QVERIFY(log_view->toPlainText().isEmpty());
    }
    nav->setCurrentRow(3);
    QCOMPARE(stack->currentWidget()->objectName(), QString("log_page"));
    QVERIFY(log_view->toPlainText().contains("Application starting..."));
    QVERIFY(!log_view->toPlainText().contains("marker between visits"));

    // The page has to be left before it can be entered again: selecting the current row once more
    // sends no change and so reloads nothing.
    nav->setCurrentRow(0);
    velmora::logger().info("marker between visits");
    nav->setCurrentRow(3);
    QVERIFY(log_view->toPlainText().endsWith("marker between visits"));
  }

  void theRealLogoFitsTheSidebar() {
    const QPixmap shown = find<QLabel>(window_.get(), "logo_label")->pixmap();
    QVERIFY(!shown.isNull());
    // Compared in logical pixels, so that the limit of 90 also holds on a screen with a higher
    // pixel ratio.
    const QSizeF size = shown.deviceIndependentSize();
    QVERIFY(size.width() <= 90 && size.height() <= 90);
  }

  void logoIsScaledToFitOrReplacedByAText_data() {
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("shown");
    // The longer side decides and the proportions stay: 90 / 300 is 0.3, and 0.3 times 150 gives
    // the height of 45.
    QTest::newRow("wide logo shrinks") << QSize(300, 150) << QSize(90, 45);
    // Small images are enlarged as well: 90 / 45 doubles both sides.
    QTest::newRow("small logo grows") << QSize(45, 45) << QSize(90, 90);
  }
  void logoIsScaledToFitOrReplacedByAText() {
    QFETCH(QSize, source);
    QFETCH(QSize, shown);
    const auto dir = make_temp_dir("logo");
    QPixmap image(source);
    image.fill(Qt::blue);
    QVERIFY(image.save(qpath(dir / "logo.png"), "PNG"));
    QLabel label;
    show_logo(label, dir / "logo.png");
    // Drawn at the screen's own resolution: on a 200 % screen (the hidpi run of this program) the
    // pixmap holds twice as many pixels each way, so the paint engine need not enlarge it.
    const qreal ratio = label.devicePixelRatioF();
    // Guards the test itself: the high-resolution run must really have a ratio of 2, or the checks
    // below would prove nothing about it.
    QCOMPARE(ratio, qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? 2.0 : 1.0);
    QCOMPARE(label.pixmap().devicePixelRatio(), ratio);
    QCOMPARE(label.pixmap().deviceIndependentSize(), QSizeF(shown));
    // For the wide logo at a ratio of 2, the logical 90 x 45 becomes 180 x 90 real pixels.
    QCOMPARE(label.pixmap().size(), (QSizeF(shown) * ratio).toSize());
  }

  void missingOrBrokenLogoShowsATextInstead() {
    const auto dir = make_temp_dir("logo");
    QLabel missing;
    velmora::memory_handler().clear();
    show_logo(missing, dir / "logo.png");
    QCOMPARE(missing.text(), QString("Logo Not Found"));
    QVERIFY(QString::fromStdString(velmora::memory_handler().get_logs())
                .contains("WARNING - Logo not found at: " + qpath(dir / "logo.png")));

    write_file(dir / "broken" / "logo.png", "not an image");
    QLabel broken;
    velmora::memory_handler().clear();
    show_logo(broken, dir / "broken" / "logo.png");
    QCOMPARE(broken.text(), QString("Logo Load Error"));
    // A file that exists but cannot be read as an image changes only the label's text; the warning
    // is kept for a missing file.
    QVERIFY(velmora::memory_handler().get_logs().empty());
  }

  void aFailureInAnEventHandlerIsLoggedAndTheLoopGoesOn() {
    ThrowingObject faulty;
    // postEvent() takes ownership of the event, which must therefore be on the heap. It is
    // delivered only when the event loop runs, so the exception escapes from there and not from
    // this line.
    QCoreApplication::postEvent(&faulty, new QEvent(QEvent::User));
    QTRY_VERIFY(QString::fromStdString(velmora::memory_handler().get_logs())
                    .contains("CRITICAL - Uncaught exception"));
    // The record also carries the exception's own message, not just the fact that something
    // failed.
    QVERIFY(QString::fromStdString(velmora::memory_handler().get_logs()).contains("handler broke"));
    // The window still answers.
    find<QListWidget>(window_.get(), "nav_list")->setCurrentRow(1);
    QCOMPARE(find<QStackedWidget>(window_.get(), "stacked_widget")->currentIndex(), 1);
  }

  void aFailureBeforeTheLoopIsReportedAndEndsTheProgram() {
#ifdef Q_OS_WIN
    QSKIP("the configuration directory is made unusable through HOME");
#else
    // A plain file where the configuration directory's parent should be: the filter's
    // construction fails inside the window's constructor.
    const auto home = make_temp_dir("broken-home");
    write_file(home / ".config", "");
    // The changed HOME is passed to the child process only, so this program and its other tests
    // keep their own directories.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", qpath(home));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(VELMORA_EXECUTABLE, QStringList{});
    QVERIFY(program.waitForFinished(30000));
    // The program has to end by returning an exit code, not by a crash, and the code has to report
    // the failure.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.exitCode() != 0);

    // The error stream went to "startup_error.log" before the logger was set up, so it holds the
    // console's records and, after the CRITICAL record with its report, the default report.
    const QString startup =
        QString::fromStdString(read_file(home / ".velmora" / "logs" / "startup_error.log"));
    const QString app_log =
        QString::fromStdString(read_file(home / ".velmora" / "logs" / "app.log"));
    QVERIFY2(startup.contains(" - INFO - Application starting..."), qPrintable(startup));
    QCOMPARE(startup.count(" - CRITICAL - Uncaught exception\n"), 1);
    QCOMPARE(startup.count("std::filesystem::filesystem_error: "), 2);
    QCOMPARE(app_log.count(" - CRITICAL - Uncaught exception\n"), 1);
    // The application log receives the logger's records only, without the default report, so the
    // exception's type appears once here and twice in the startup log.
    QCOMPARE(app_log.count("std::filesystem::filesystem_error: "), 1);
#endif
  }

 private:
  std::unique_ptr<MainWindow> window_;
};

VELMORA_GUI_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
