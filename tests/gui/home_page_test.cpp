// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page: choosing inputs and the output directory, and the batch run end to end with the
// real engine on small .txt files.
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QUrl>
#include <atomic>
#include <memory>

#include "ai/entity.h"
#include "common/logger.h"
#include "gui/elided_label.h"
#include "gui/main_window.h"
#include "gui/worker_thread.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

// How long a test waits for a run to end; generous for a loaded machine.
constexpr int kRunTimeoutMs = 30000;

// Stands in for the desktop's file manager.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Holds the URLs in the order they arrive. init() empties it before a test, so a test finds only
  // what it opened itself.
  QList<QUrl> opened;
 public Q_SLOTS:
  // Must stay a slot with a single QUrl parameter, because QDesktopServices finds the handler at
  // run time by the name "open"; renaming it would still compile.
  void open(const QUrl& url) { opened << url; }
};

// Each test gets a fresh MainWindow and works it through its widgets. File dialogs and message
// boxes are modal, so their answer has to be set up before the click that opens them. A box raised
// while starting is over when click() returns and can be checked at once. The box that ends a run
// comes from the worker's signals, so the test must wait with QTRY, which keeps the event loop
// turning.
class HomePageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // From here on, opening a file: URL reaches the catcher and no real file manager starts.
  // cleanupTestCase() takes the handler away again while the catcher still exists.
  void initTestCase() { QDesktopServices::setUrlHandler("file", &catcher_, "open"); }
  void cleanupTestCase() { QDesktopServices::unsetUrlHandler("file"); }

  void init() {
    std::error_code ec;
    // Comes before the window is built, so that words stored by an earlier test are not loaded
    // into this one. Passing ec keeps a failed removal from throwing.
    fs::remove(config_dir() / "sensitive_words.json", ec);
    velmora::memory_handler().clear();
    catcher_.opened.clear();
    window_ = std::make_unique<MainWindow>();
    window_->show();
    // Visibility checks and tool tips that are set while drawing need a window that is really on
    // the screen.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    input_ = find<QLineEdit>(window_.get(), "input_path_edit");
    output_ = find<QLineEdit>(window_.get(), "output_path_edit");
    start_ = find<QPushButton>(window_.get(), "process_btn");
    bar_ = find<QProgressBar>(window_.get(), "progress_bar");
    status_ = find<QLabel>(window_.get(), "status_label");
    // A failed check in init() makes Qt Test skip the test function, so the tests can use these
    // pointers without checking them again.
    QVERIFY(input_ && output_ && start_ && bar_ && status_);
  }
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void startsIdleAndShowsTheAiMode() {
    QVERIFY(input_->isReadOnly() && output_->isReadOnly());
    QVERIFY(input_->text().isEmpty() && output_->text().isEmpty());
    QVERIFY(start_->isEnabled() && input_->isEnabled() && output_->isEnabled());
    QCOMPARE(start_->text(), QString("开始处理"));
    QVERIFY(bar_->isHidden());
    // A range of 0 to 0 is what Qt draws as a busy indicator. The bar is hidden until a run shows
    // it.
    QCOMPARE(bar_->minimum(), 0);
    QCOMPARE(bar_->maximum(), 0);
    QVERIFY(status_->text().isEmpty());
    // The model is looked for among the project's resources, where a developer may have put
    // one: the label follows what the recognizer says.
    auto* ai = find<QLabel>(window_.get(), "ai_status_label");
    // The recognizer pointer may be null, and an existing recognizer may still be disabled. Both
    // cases share the "not enabled" label and its red colour.
    const auto* recognizer = window_->filter().ai_ner();
    if (recognizer && recognizer->enabled()) {
      QCOMPARE(ai->text(), QString("AI 增强模式: 已启用 (能够智能识别人名、机构名)"));
      QCOMPARE(ai->styleSheet(), QString("color: #27ae60; font-size: 13px; margin-bottom: 5px;"));
    } else {
      QCOMPARE(ai->text(), QString("AI 增强模式: 未启用 (请运行 tools/download_model 下载模型)"));
      QCOMPARE(ai->styleSheet(), QString("color: #e74c3c; font-size: 13px; margin-bottom: 5px;"));
    }
  }

  void startWithoutFilesWarnsAndStartsNothing() {
    const auto out = make_temp_dir("out");
    // Only the output directory is set, so the warning is provoked by the empty file list alone.
    answer_next_file_dialog({qpath(out)});
    find<QPushButton>(window_.get(), "output_browse_btn")->click();
    QCOMPARE(output_->text(), qpath(out));

    BoxRecord box;
    answer_next_box(box, {}, window_.get());
    start_->click();
    // No waiting is needed: the box opens and closes inside click(), before a worker could exist.
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("错误"));
    QCOMPARE(box.text, QString("请先选择输入文件和输出目录"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(box.parent_is_window);
    // A null worker() shows that no thread was even created, which is stronger than a finished or
    // stopped one.
    QVERIFY(!window_->worker());
    QVERIFY(start_->isEnabled());
  }

  void choosingFilesFillsTheFieldsAndTakesTheFirstDirectory() {
    const auto first_dir = make_temp_dir("in");
    const auto other_dir = make_temp_dir("other");
    const QStringList three = make_inputs(first_dir, {"a.txt", "b.txt", "c.txt"});

    QString caption;
    QStringList filters;
    answer_next_file_dialog(three, &caption, &filters);
    select_files();
    QCOMPARE(caption, QString("选择要处理的文件"));
    QCOMPARE(filters, QStringList{"文本文件 (*.txt *.docx *.pdf)"});
    QCOMPARE(window_->input_files(), three);
    QCOMPARE(input_->text(), QString("已选择 3 个文件"));
    QCOMPARE(status_->text(), QString("已选择 3 个文件"));
    // No output directory has been chosen yet, so it is taken from the files picked.
    QCOMPARE(output_->text(), qpath(first_dir));

    // A later choice from elsewhere adds to the list (a file listed already is not added twice)
    // and keeps the output directory.
    const QStringList one = make_inputs(other_dir, {"d.txt"});
    answer_next_file_dialog(one);
    select_files();
    answer_next_file_dialog({three[0]});
    select_files();
    // New files go to the end in the order chosen. Picking three[0] again leaves the count at 4
    // instead of 5 and does not move the file.
    QCOMPARE(window_->input_files(), three + one);
    QCOMPARE(input_->text(), QString("已选择 4 个文件"));
    QCOMPARE(status_->text(), QString("已选择 4 个文件"));
    QCOMPARE(output_->text(), qpath(first_dir));
    QCOMPARE(*window_->output_dir(), qpath(first_dir));

    // Cancelling changes nothing, not even the status.
    answer_next_file_dialog({});
    select_files();
    QCOMPARE(window_->input_files(), three + one);
    QCOMPARE(status_->text(), QString("已选择 4 个文件"));
  }

  // The reverse order of the test above: a directory the user picked must win over the one that
  // would be derived from the first input file.
  void anOutputDirectoryChosenFirstIsKept() {
    const auto out = make_temp_dir("out");
    QString caption;
    answer_next_file_dialog({qpath(out)}, &caption);
    find<QPushButton>(window_.get(), "output_browse_btn")->click();
    QCOMPARE(caption, QString("选择输出目录"));
    QCOMPARE(status_->text(), "输出目录: " + qpath(out));

    answer_next_file_dialog(make_inputs(make_temp_dir("in"), {"a.txt"}));
    select_files();
    QCOMPARE(output_->text(), qpath(out));

    answer_next_file_dialog({});
    find<QPushButton>(window_.get(), "output_browse_btn")->click();
    QCOMPARE(output_->text(), qpath(out));
    // The status still tells of the file choice made before the cancelled dialog, so cancelling
    // does not write the directory message again.
    QCOMPARE(status_->text(), QString("已选择 1 个文件"));
  }

  void aLongOutputDirectoryIsElidedAndTheSidebarKeepsItsWidth() {
    // Tall enough that the status line is not scrolled out of sight (it is drawn, and so its tool
    // tip is set, only when seen).
    window_->resize(window_->width(), 900);
    auto* sidebar = find<QWidget>(window_.get(), "sidebar");
    auto* nav = find<QListWidget>(window_.get(), "nav_list");
    auto* status = qobject_cast<ElidedLabel*>(status_);
    QVERIFY(status);
    const int window_width = window_->width();
    QCOMPARE(sidebar->width(), 160);

    // Sixty ideographs in one folder name, as a case file's folder may well have.
    std::string name;
    // Fifteen times four ideographs are 60 characters, or 180 bytes in UTF-8. That is long enough
    // to overflow the status line and still under the 255 bytes that common Linux file systems
    // allow for one name.
    for (int i = 0; i < 15; ++i) name += "案件材料";
    const fs::path out = make_temp_dir("out") / name;
    fs::create_directories(out);
    answer_next_file_dialog({qpath(out)});
    find<QPushButton>(window_.get(), "output_browse_btn")->click();
    const QString full = "输出目录: " + qpath(out);
    QCOMPARE(status->text(), full);

    // Visits the four pages and returns to the first, since a wide page or label could squeeze the
    // sidebar or stretch the window on a page change.
    for (int row : {0, 1, 2, 3, 0}) {
      nav->setCurrentRow(row);
      // Layout changes are normally delayed until the event loop runs. Activating the layout and
      // delivering the posted events settles the geometry, so the widths compared below are the
      // final ones.
      window_->layout()->activate();
      QCoreApplication::sendPostedEvents();
      QCOMPARE(sidebar->width(), 160);
      QCOMPARE(window_->width(), window_width);
      QVERIFY(!nav->horizontalScrollBar()->isVisible());
    }
    const QString shown = status->shown_text();
    // U+2026 is the ellipsis. Together with the two checks that follow it shows that the cut falls
    // in the middle: the label in front and the end of the folder name both stay readable.
    QVERIFY2(shown != full && shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(shown.startsWith("输出目录: "));
    QVERIFY(shown.endsWith("案件材料"));
    // The tool tip is only set when the label is painted, so this has to wait for a paint event.
    QTRY_COMPARE(status->toolTip(), full);

    // A short text that fits is shown whole and needs no tool tip.
    answer_next_file_dialog(make_inputs(make_temp_dir("in"), {"a.txt"}));
    select_files();
    QCOMPARE(status->shown_text(), QString("已选择 1 个文件"));
    QTRY_VERIFY(status->toolTip().isEmpty());
  }

  void aRunReportsProgressAndCompletion_data() {
    QTest::addColumn<QStringList>("names");
    // The percentages expected after the start and after each file, rounded down: with three files
    // 1/3 gives 33 and 2/3 gives 66.
    QTest::addColumn<QList<int>>("progress");
    QTest::newRow("one file") << QStringList{"a.txt"} << QList<int>{0, 100};
    QTest::newRow("two files") << QStringList{"a.txt", "b.txt"} << QList<int>{0, 50, 100};
    QTest::newRow("three files") << QStringList{"a.txt", "b.txt", "c.txt"}
                                 << QList<int>{0, 33, 66, 100};
  }
  void aRunReportsProgressAndCompletion() {
    QFETCH(QStringList, names);
    QFETCH(QList<int>, progress);
    const auto dir = make_temp_dir("in");
    answer_next_file_dialog(make_inputs(dir, names));
    select_files();

    // Created before the click, because the first value, 0, is already set while the run is
    // starting.
    QSignalSpy values(bar_, &QProgressBar::valueChanged);
    BoxRecord box;
    answer_next_box(box, "确定", window_.get());
    start_->click();
    // Running until the worker's signals arrive.
    QVERIFY(!start_->isEnabled() && !input_->isEnabled() && !output_->isEnabled());
    // Browsing stays possible during a run, since a choice made then counts for the next run;
    // choosingFilesDuringARunIsForTheNextRun checks that side.
    QVERIFY(find<QPushButton>(window_.get(), "input_browse_btn")->isEnabled());
    QVERIFY(find<QPushButton>(window_.get(), "output_browse_btn")->isEnabled());
    QVERIFY(bar_->isVisible());
    QCOMPARE(status_->text(), QString("正在处理中，请稍候..."));

    QCOMPARE(window_->windowTitle(), QString("Velmora-敏感词过滤工具"));

    // Turns the event loop while waiting. Without that the worker's signals would not be delivered
    // to the window and the box could not open.
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QCOMPARE(box.title, QString("成功"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QVERIFY(box.parent_is_window);
    QCOMPARE(box.text, completion_text(names.size()));
    // The layout orders buttons by role, so the roles are what tells the two apart; neither
    // rejects, so Escape has nothing to press.
    QMap<QString, QMessageBox::ButtonRole> roles;
    // The two lists run in parallel, so index i pairs a button's text with its role. The map makes
    // the comparison independent of the order in which the platform lays out the buttons.
    for (qsizetype i = 0; i < box.buttons.size(); ++i) roles[box.buttons[i]] = box.roles[i];
    QCOMPARE(roles,
             (QMap<QString, QMessageBox::ButtonRole>{{"打开输出目录", QMessageBox::ActionRole},
                                                     {"确定", QMessageBox::AcceptRole}}));
    QCOMPARE(box.default_button, QString("确定"));
    QVERIFY(!box.has_escape_button);
    // A list in the box shows what was masked in each file.
    QStringList details;
    // Each input holds one line with one address, hence the count of 1 for every file.
    for (const QString& name : names) details << name + " → processed_" + name + "：电子邮箱 1";
    QCOMPARE(box.list_items, details);
    QList<int> seen;
    // valueChanged carries a single argument, the new value. Comparing the whole list also catches
    // a value that is skipped, repeated or out of order.
    for (const auto& args : values) seen << args.at(0).toInt();
    QCOMPARE(seen, progress);

    QCOMPARE(status_->text(), QString("处理完成"));
    QVERIFY(start_->isEnabled() && input_->isEnabled() && output_->isEnabled());
    QVERIFY(bar_->isHidden());
    for (const QString& name : names) {
      QCOMPARE(read_file(dir / ("processed_" + name.toStdString())), "联系 u***@example***\n");
    }
    // Confirming with "确定" must not open the directory; only the other button does.
    QVERIFY(catcher_.opened.isEmpty());
  }

  void theCompletionDetailsCountWhatWasMaskedInEachFileWithoutItsText() {
    auto* table = find<QTableWidget>(window_.get(), "sensitive_words_table");
    // The word is typed into the table without saving, and the run picks it up all the same. The
    // table takes ownership of the item.
    table->setItem(0, 0, new QTableWidgetItem("机密"));
    const auto dir = make_temp_dir("in");
    // Traced to the counts expected below: the custom word occurs once, there are two phone
    // numbers, and the second line holds one address. The other file has nothing to mask, which
    // gives the second form of the detail line.
    write_file(dir / "合同.txt",
               "机密：电话13812345678，备用13912345678\n住址：北京市朝阳区建国路88号3单元502室\n");
    write_file(dir / "plain.txt", "没有要遮蔽的内容\n");
    answer_next_file_dialog({qpath(dir / "合同.txt"), qpath(dir / "plain.txt")});
    select_files();

    BoxRecord box;
    answer_next_box(box, "确定");
    start_->click();
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QCOMPARE(box.text, completion_text(2));
    QCOMPARE(box.list_items,
             (QStringList{"合同.txt → processed_合同.txt：敏感词 1，手机号 2，地址 1",
                          "plain.txt → processed_plain.txt：未发现需要遮蔽的内容"}));
    // The details may name kinds and counts, but not the masked text itself, so one sample of each
    // kind is searched for.
    for (const char* plain : {"13812345678", "机密", "建国路"}) {
      QVERIFY2(!box.list_items.join("\n").contains(plain), plain);
    }

    // The next run's box tells only of its own files.
    find<QPushButton>(window_.get(), "clear_files_btn")->click();
    answer_next_file_dialog({qpath(dir / "plain.txt")});
    select_files();
    BoxRecord next;
    answer_next_box(next, "确定");
    start_->click();
    QTRY_VERIFY_WITH_TIMEOUT(next.seen, kRunTimeoutMs);
    // The output name is the same as in the first run, although a file of that name exists by now.
    QCOMPARE(next.list_items, QStringList{"plain.txt → processed_plain.txt：未发现需要遮蔽的内容"});
  }

  void escapeLeavesTheCompletionBoxOpenAndItsButtonOpensTheDirectory() {
    const auto dir = make_temp_dir("in");
    const auto out = make_temp_dir("out");
    answer_next_file_dialog({qpath(out)});
    find<QPushButton>(window_.get(), "output_browse_btn")->click();
    answer_next_file_dialog(make_inputs(dir, {"a.txt"}));
    select_files();

    // The outcome is carried out of the callback in flags and checked afterwards, because QVERIFY
    // leaves only the function it stands in and the box is gone by then.
    bool still_open_after_escape = false;
    bool closed = false;
    on_next_modal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return false;
      QTest::keyClick(box, Qt::Key_Escape);
      still_open_after_escape = box->isVisible();
      // The button is found by its text, as its position depends on the platform's button order.
      for (QAbstractButton* b : box->buttons()) {
        if (b->text() == "打开输出目录") QTest::mouseClick(b, Qt::LeftButton);
      }
      // Set last, so that once the wait below sees it, the Escape result is already recorded.
      closed = !box->isVisible();
      return true;
    });
    start_->click();
    QTRY_VERIFY_WITH_TIMEOUT(closed, kRunTimeoutMs);
    QVERIFY(still_open_after_escape);
    // The box closes before the URL need have been opened, so this waits too. The output directory
    // differs from the input directory, which shows that the right one is opened.
    QTRY_COMPARE(catcher_.opened, QList<QUrl>{QUrl::fromLocalFile(qpath(out))});
  }

  void aFailingSecondFileStopsTheRun() {
    const auto dir = make_temp_dir("in");
    const QStringList files = make_inputs(dir, {"a.txt", "b.txt", "c.txt"});
    answer_next_file_dialog(files);
    select_files();
    // Removed only after it was chosen: the file is still in the list, and the run meets the gap
    // when its turn comes.
    fs::remove(dir / "b.txt");

    QSignalSpy values(bar_, &QProgressBar::valueChanged);
    BoxRecord box;
    answer_next_box(box, "OK", window_.get());
    start_->click();
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QCOMPARE(box.title, QString("错误"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(box.parent_is_window);
    // The prefix is 11 characters long, nine ideographs, a colon and a space, so a longer text
    // means that a reason follows it.
    QVERIFY2(box.text.startsWith("处理文件时发生错误: ") && box.text.size() > 11,
             qPrintable(box.text));
    QCOMPARE(status_->text(), QString("处理失败"));
    QVERIFY(start_->isEnabled() && bar_->isHidden());

    QList<int> seen;
    for (const auto& args : values) seen << args.at(0).toInt();
    // One of three files was finished, so the bar stops at 33. Neither 66 nor 100 may appear after
    // the failure.
    QCOMPARE(seen, (QList<int>{0, 33}));
    QVERIFY(fs::exists(dir / "processed_a.txt"));
    // The file after the failing one is left alone, while the output already written for the first
    // one stays.
    QVERIFY(!fs::exists(dir / "processed_c.txt"));
    const QString logs = QString::fromStdString(velmora::memory_handler().get_logs());
    // The box says it in Chinese, with what to do; the log and the details keep the engine's words.
    QVERIFY2(box.text.contains("“b.txt”：文件已不存在"), qPrintable(box.text));
    // The details begin with the engine's message, then a blank line, then the files finished
    // before the failure. Only the part before the first blank line is compared with the log.
    const QString message = box.detailed_text.section("\n\n", 0, 0);
    QVERIFY(logs.contains("ERROR - Processing failed: " + message));
    QVERIFY(box.detailed_text.endsWith("a.txt → processed_a.txt：电子邮箱 1"));
    QVERIFY(logs.contains("Starting processing for file: " + files[1]));
    // The start record is there for the failing file and absent for the third, so the run ended at
    // the failure and did not go on past it.
    QVERIFY(!logs.contains("Starting processing for file: " + files[2]));
  }

  void choosingFilesDuringARunIsForTheNextRun() {
    const auto dir = make_temp_dir("in");
    const QStringList run_files = make_inputs(dir, {"a.txt", "b.txt", "c.txt"});
    answer_next_file_dialog(run_files);
    select_files();
    const auto later_dir = make_temp_dir("later");
    const QStringList later = make_inputs(later_dir, {"d.txt"});

    // The run waits before its first file until the new choice is made.
    std::atomic<bool> chosen{false};
    // The gate hangs on the log record the worker writes when it begins the first file. It must be
    // armed before the click, or the worker could be past that record already.
    LogGate::instance().arm("Starting processing for file: " + run_files[0].toStdString(),
                            [&chosen] { return chosen.load(); });
    BoxRecord box;
    answer_next_box(box, "确定");
    start_->click();
    find<QPushButton>(window_.get(), "clear_files_btn")->click();
    answer_next_file_dialog(later);
    select_files();
    QCOMPARE(window_->input_files(), later);
    QCOMPARE(status_->text(), QString("已选择 1 个文件"));
    // The run is still held here, so the new choice was certainly made during it and not after it.
    QVERIFY(!box.seen);
    chosen = true;

    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QVERIFY(LogGate::instance().reached());
    QVERIFY(box.text.contains("共处理 3 个文件。"));
    // The worker works on the list it was started with. Clearing and refilling the window's list
    // does not reach it, and the two still differ when the run is over.
    QCOMPARE(window_->worker()->input_files(), run_files);
    QCOMPARE(window_->input_files(), later);
    for (const char* name : {"processed_a.txt", "processed_b.txt", "processed_c.txt"}) {
      QVERIFY(fs::exists(dir / name));
    }
    QVERIFY(!fs::exists(later_dir / "processed_d.txt"));
  }

  void aRowTypedButNeverSavedIsUsedByTheNextRunAndStored() {
    auto* table = find<QTableWidget>(window_.get(), "sensitive_words_table");
    table->setItem(0, 0, new QTableWidgetItem("机密"));
    // The second column holds the replacement text. The output further down shows it in place of
    // the word, with no masking characters.
    table->setItem(0, 1, new QTableWidgetItem("[已删除]"));
    const auto dir = make_temp_dir("in");
    write_file(dir / "a.txt", "这是机密文件\n");
    answer_next_file_dialog({qpath(dir / "a.txt")});
    select_files();

    BoxRecord box;
    answer_next_box(box, "确定");
    start_->click();
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QCOMPARE(read_file(dir / "processed_a.txt"), "这是[已删除]文件\n");
    const auto words = window_->filter().custom_words();
    // The empty rest of the table adds no words: only the typed row reaches the filter.
    QCOMPARE(words->size(), std::size_t{1});
    QVERIFY(read_file(config_dir() / "sensitive_words.json").find("机密") != std::string::npos);
  }

  void aFailedSaveOfTheWordTableStartsNoRun() {
    // The window made by init() has to go first, since this test needs one that meets the unusable
    // store from its construction on.
    window_.reset();
    // A directory where the word store should be makes every save fail.
    fs::create_directories(config_dir() / "sensitive_words.json");
    window_ = std::make_unique<MainWindow>();
    // Only the pointers used below are looked up again. The other widget members still point into
    // the destroyed window and must not be touched in this test.
    start_ = find<QPushButton>(window_.get(), "process_btn");
    status_ = find<QLabel>(window_.get(), "status_label");
    answer_next_file_dialog(make_inputs(make_temp_dir("in"), {"a.txt"}));
    window_->select_files();
    // Cleared after the setup, so that the record looked for below can only come from the click on
    // the start button.
    velmora::memory_handler().clear();

    BoxRecord box;
    answer_next_box(box, {}, window_.get());
    start_->click();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("错误"));
    QVERIFY2(box.text.startsWith("敏感词表无法保存，本次没有开始处理: "), qPrintable(box.text));
    QVERIFY(!window_->worker());
    QVERIFY(start_->isEnabled());
    // The status still shows the file choice, so the failed start did not get as far as announcing
    // a run.
    QCOMPARE(status_->text(), QString("已选择 1 个文件"));
    QVERIFY(QString::fromStdString(velmora::memory_handler().get_logs())
                .contains("CRITICAL - Uncaught exception"));
    // Later tests need to store words again. If a check above fails, this line is not reached, but
    // init() also removes an empty directory of that name.
    fs::remove_all(config_dir() / "sensitive_words.json");
  }

  void closingTheWindowDuringARunStopsBeforeTheNextFileAndWaits() {
    const auto dir = make_temp_dir("in");
    const QStringList files = make_inputs(dir, {"a.txt", "b.txt", "c.txt"});
    answer_next_file_dialog(files);
    select_files();
    // The worker is held after its first file until the window asks it to stop.
    std::atomic<WorkerThread*> worker{nullptr};
    LogGate::instance().arm("Processing completed for " + files[0].toStdString(), [&worker] {
      WorkerThread* w = worker.load();
      return w && w->stop_requested();
    });
    start_->click();
    worker = window_->worker();
    QVERIFY(worker.load() && worker.load()->isRunning());
    // From here on the first file is finished and the worker is waiting, so the window is sure to
    // be closed in the middle of a run.
    QTRY_VERIFY(LogGate::instance().reached());

    velmora::memory_handler().clear();
    // Destroying the window asks the worker to stop, which also opens the gate, and then waits for
    // the thread. The files and the log can therefore be checked right after it without waiting.
    window_.reset();  // must neither crash nor leave a thread running on a destroyed filter
    QVERIFY(fs::exists(dir / "processed_a.txt"));
    QVERIFY(!fs::exists(dir / "processed_b.txt"));
    QVERIFY(QString::fromStdString(velmora::memory_handler().get_logs())
                .contains("Processing stopped before " + files[1]));
  }

 private:
  // The completion box's text for `count` files; without a model that masks names it says that
  // names were not masked.
  QString completion_text(qsizetype count) const {
    QString text =
        QString(
            "所有文件处理完成！\n共处理 %1 个文件。\n\n处理后的文件以 'processed_' 为前缀保存。")
            .arg(count);
    const velmora::EntityRecognizer* recognizer = window_->filter().ai_ner();
    // The note appears in three cases: no recognizer, a disabled one, or an enabled one that masks
    // nothing. The null check must stand first, as the other two use the pointer.
    if (!recognizer || !recognizer->enabled() || recognizer->masks_nothing())
      text += "\n\n注意：没有可用的 AI 模型，人名、公司名、机构名未被遮蔽。";
    return text;
  }

  // Writes small inputs (each line holds an address the rules mask); `repeat` makes them longer.
  QStringList make_inputs(const fs::path& dir, const QStringList& names, int repeat = 1) {
    QStringList paths;
    for (const QString& name : names) {
      std::string text;
      for (int i = 0; i < repeat; ++i) text += "联系 user@example.com\n";
      write_file(dir / name.toStdString(), text);
      // The paths are returned in the order of the names, which the tests rely on when they
      // compare lists or pick a file by index.
      paths << qpath(dir / name.toStdString());
    }
    return paths;
  }

  // Needs the dialog's answer to be set up beforehand. The dialog is over when click() returns, so
  // callers can check the window straight away.
  void select_files() { find<QPushButton>(window_.get(), "input_browse_btn")->click(); }

  UrlCatcher catcher_;
  std::unique_ptr<MainWindow> window_;
  // This pointer and those below belong to the window and are valid only as long as it lives.
  // init() looks them up anew for each test.
  QLineEdit* input_ = nullptr;
  QLineEdit* output_ = nullptr;
  QPushButton* start_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* status_ = nullptr;
};

VELMORA_GUI_TEST_MAIN(HomePageTest)
#include "home_page_test.moc"
