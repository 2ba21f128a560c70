// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page's list of chosen files: adding (a second "浏览..." and a drop), removing,
// clearing, remembered folders, the output folder checked before a run, Enter, and the
// completion box of a run whose output holds no text.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <memory>

#include "gui/main_window.h"
#include "gui_test_support.h"
#include "support/gui_window.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

// Drives the list of chosen files in a real window and checks what ends up in the list, the status
// line, the output directory and the processed files. Each test starts from forgotten choices and
// words, opens a window and clicks buttons by name, with the answer to any dialog or box prepared
// first. Some tests only edit the list, so their inputs need no valid content; others start a run
// and wait up to this limit for its closing box. Reopening the window within a test stands for a
// restart of the program.
constexpr int kRunTimeoutMs = 30000;

class InputFilesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // Has to come before the window opens, because a window starts its dialogs in the folders
    // remembered from earlier ones.
    forget_run_choices(/*words=*/true);
    open_window();
  }
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void theListShowsTheChoiceAndRemovesOrClearsIt() {
    const fs::path dir = make_temp_dir("in");
    const QStringList files = make_inputs(dir, {"a.txt", "b.docx", "c.pdf"});
    answer_next_file_dialog(files);
    click("input_browse_btn");
    QCOMPARE(listed(), files);

    // Selects the first and third rows. Removing rows by index has to cope with the gap, since
    // taking out row 0 moves the others up by one.
    list()->item(0)->setSelected(true);
    list()->item(2)->setSelected(true);
    click("remove_files_btn");
    QCOMPARE(window_->input_files(), QStringList{files[1]});
    QCOMPARE(listed(), QStringList{files[1]});
    // A single file is shown by its full path; the count appears in this field only when there are
    // several.
    QCOMPARE(find<QLineEdit>(window_.get(), "input_path_edit")->text(), files[1]);
    QCOMPARE(status(), QString("已选择 1 个文件"));

    click("remove_files_btn");  // nothing selected: nothing goes
    QCOMPARE(window_->input_files().size(), 1);

    click("clear_files_btn");
    QVERIFY(window_->input_files().isEmpty());
    QCOMPARE(list()->count(), 0);
    QVERIFY(find<QLineEdit>(window_.get(), "input_path_edit")->text().isEmpty());
    QCOMPARE(status(), QString("已清空文件列表"));
  }

  void droppedFilesAndFoldersAreAdded() {
    const fs::path dir = make_temp_dir("drop");
    const QStringList loose = make_inputs(dir, {"x.txt"});
    make_inputs(dir / "case", {"b.pdf", "a.docx", "notes.md"});
    make_inputs(dir / "case" / "sub", {"c.TXT"});
    write_file(dir / "photo.jpg", "jpg");
    // Events built by hand do not own their data, so it must outlive both of them and is deleted
    // by the test.
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(loose[0]), QUrl::fromLocalFile(qpath(dir / "case")),
                   QUrl::fromLocalFile(qpath(dir / "photo.jpg"))});
    // A drag has to be accepted on entering before a real drop would be delivered, so both steps
    // are sent and checked.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
    // The loose file comes first, then the folder's content in sorted order although "b.pdf" was
    // written before "a.docx", then its subfolder. The ending is matched without regard to case,
    // so "c.TXT" is taken.
    QCOMPARE(window_->input_files(),
             (QStringList{loose[0], qpath(dir / "case" / "a.docx"), qpath(dir / "case" / "b.pdf"),
                          qpath(dir / "case" / "sub" / "c.TXT")}));
    // Only photo.jpg, dropped by itself, is counted. The notes.md found inside the folder is
    // passed over silently.
    QVERIFY(status().contains("忽略了 1 个不支持的文件"));
    QCOMPARE(*window_->output_dir(), qpath(dir));
    delete mime;
  }

  void theLastFoldersAreWhereTheDialogsStartNextTime() {
    const fs::path in = make_temp_dir("in");
    const fs::path out = make_temp_dir("out");
    answer_next_file_dialog(make_inputs(in, {"a.txt"}));
    click("input_browse_btn");
    answer_next_file_dialog({qpath(out)});
    click("output_browse_btn");

    // Nothing of the old window survives this, so the folders compared below must come from stored
    // settings.
    open_window();
    QString dir;
    // The empty answer cancels the dialog; what matters is the folder it started in, which is
    // written to dir.
    answer_next_file_dialog({}, nullptr, nullptr, &dir);
    click("input_browse_btn");
    QCOMPARE(dir, qpath(in));
    answer_next_file_dialog({}, nullptr, nullptr, &dir);
    click("output_browse_btn");
    QCOMPARE(dir, qpath(out));
  }

  void anOutputFolderThatCannotBeWrittenIsSaidBeforeTheRun() {
    const fs::path dir = make_temp_dir("in");
    answer_next_file_dialog(make_inputs(dir, {"a.txt"}));
    click("input_browse_btn");
    // The chosen folder has become a plain file since it was chosen.
    const fs::path out = make_temp_dir("out");
    answer_next_file_dialog({qpath(out)});
    click("output_browse_btn");
    // Works because the folder is still empty. A file then takes its name, so the path exists but
    // nothing can be written inside it.
    fs::remove(out);
    write_file(out, "x");
    BoxRecord box;
    answer_next_box(box, {}, window_.get());
    click("process_btn");
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("提示"));
    QVERIFY(box.text.startsWith("输出目录无法写入：" + qpath(out)));
    QVERIFY(!window_->worker());
    // Starting a run stores the word table, so a missing store shows that the output folder is
    // checked before that step.
    QVERIFY(!fs::exists(config_dir() / "sensitive_words.json"));  // nothing was started
  }

  void enterStartsTheRun() {
    const fs::path dir = make_temp_dir("in");
    answer_next_file_dialog(make_inputs(dir, {"a.txt"}));
    click("input_browse_btn");
    BoxRecord box;
    answer_next_box(box, "确定", window_.get());
    // Shortcuts reach only the active window.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    // With the focus on the list, Enter has to work as a shortcut of the window and not as a press
    // of a focused start button.
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_Return);
    QVERIFY(window_->worker());
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QVERIFY(fs::exists(dir / "processed_a.txt"));
  }

  void aFileWithoutAnyTextIsNoSuccess() {
    const fs::path dir = make_temp_dir("in");
    // A PDF whose pages hold no readable text. It is copied so that the output is written to the
    // temporary folder and not among the fixtures.
    fs::copy_file(fs::path(VELMORA_TEST_FIXTURES) / "pdf" / "scan.pdf", dir / "scan.pdf");
    const QStringList files = make_inputs(dir, {"a.txt"}) << qpath(dir / "scan.pdf");
    answer_next_file_dialog(files);
    click("input_browse_btn");
    BoxRecord box;
    answer_next_box(box, "确定", window_.get());
    click("process_btn");
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QCOMPARE(box.title, QString("提示"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY2(box.text.startsWith("处理完成，但有 1 个文件没有读出任何文字"), qPrintable(box.text));
    QVERIFY(box.text.contains("其中 1 个文件有警告"));
    // value(0) gives an empty string when the list is empty, so a failure shows up as a comparison
    // and not as a crash.
    QCOMPARE(box.list_items.value(0), QString("a.txt → processed_a.txt：电子邮箱 1"));
    // The first two entries are the results of the two files; the warnings follow them.
    const QString warnings = box.list_items.mid(2).join("\n");
    QVERIFY2(warnings.contains("第 1-2 页没有可读的文字"), qPrintable(warnings));
    QVERIFY(warnings.contains("输出文件中没有任何文字"));
  }

 private:
  void open_window() {
    // Assigning the new window directly would build it while the old one still lives. Resetting
    // first makes sure the old one is gone.
    window_.reset();
    window_ = open_main_window();
    QVERIFY(window_);
  }
  void click(const char* name) { find<QPushButton>(window_.get(), name)->click(); }
  QListWidget* list() { return find<QListWidget>(window_.get(), "input_files_list"); }
  QStringList listed() {
    QStringList items;
    for (int i = 0; i < list()->count(); ++i) items << list()->item(i)->text();
    return items;
  }
  QString status() { return find<QLabel>(window_.get(), "status_label")->text(); }
  QStringList make_inputs(const fs::path& dir, const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) {
      // The same plain text is written whatever the ending. That suffices for the .docx and .pdf
      // names, as the tests that use them never start a run.
      write_file(dir / name.toStdString(), "联系 user@example.com\n");
      paths << qpath(dir / name.toStdString());
    }
    return paths;
  }

  std::unique_ptr<MainWindow> window_;
};

VELMORA_GUI_TEST_MAIN(InputFilesTest)
#include "input_files_test.moc"
