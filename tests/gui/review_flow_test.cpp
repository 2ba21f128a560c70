// SPDX-License-Identifier: AGPL-3.0-or-later
// The review before writing, driven from the home page: the run finds what it would mask and
// writes nothing, the review window lists it, and "写入" writes each file with exactly the ticked
// spans and those masked by hand, "取消" writes nothing.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <atomic>
#include <memory>

#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/review_dialog.h"
#include "gui/worker_thread.h"
#include "gui_test_support.h"
#include "redaction/sensitive_filter.h"
#include "support/gui_window.h"
#include "support/name_finder.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

constexpr int kRunTimeoutMs = 30000;
const fs::path kCaseNumber = fs::path(VELMORA_TEST_FIXTURES) / "pdf" / "case_number.pdf";
const char* const kText = "原告张三，电话13812345678\n邮箱 user@example.com\n";

class ReviewFlowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { open_window(); }
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  void writeWritesExactlyTheTickedSpansAndThoseMaskedByHand() {
    BoxRecord box;
    bool reviewed = false;
    QStringList before_writing;
    QStringList kinds;
    QStringList places;
    std::string pdf_page;
    on_next_modal([&](QWidget* widget) {
      auto* dialog = qobject_cast<ReviewDialog*>(widget);
      if (!dialog) return false;
      before_writing = outputs();
      ReviewModel& model = dialog->model();
      for (int row = 0; row < model.rowCount(); ++row) {
        kinds << model.index(row, ReviewModel::kKind).data().toString();
        places << model.index(row, ReviewModel::kPlace).data().toString();
      }
      // The e-mail address and the case number are unticked, as a click on their ticks does.
      for (const int row : {1, 2})
        model.setData(model.index(row, 0), Qt::Unchecked, Qt::CheckStateRole);
      pdf_page = velmora::gui::to_utf8(velmora::gui::to_qstring(model.files()[1].pieces[0].text));
      // A name the masking missed, selected in the preview of the first line.
      dialog->show_row(0);
      auto* preview = find<QTextEdit>(dialog, "review_preview");
      QTextCursor cursor(preview->document());
      cursor.setPosition(2);
      cursor.setPosition(4, QTextCursor::KeepAnchor);
      preview->setTextCursor(cursor);
      find<QPushButton>(dialog, "mask_selection_btn")->click();
      reviewed = true;
      answer_next_box(box, "确定", window_.get());
      find<QPushButton>(dialog, "review_write_btn")->click();
      return true;
    });
    find<QPushButton>(window_.get(), "process_btn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QVERIFY(reviewed);
    QCOMPARE(kinds, QStringList({"手机号", "电子邮箱", "案号"}));
    QCOMPARE(places, QStringList({"第 1 行", "第 2 行", "第 1 页"}));
    // Nothing was written before the review.
    QVERIFY2(before_writing.isEmpty(), qPrintable(before_writing.join(", ")));
    QCOMPARE(read_file(dir_ / "processed_a.txt"),
             std::string("原告**，电话138******78\n邮箱 user@example.com\n"));
    QCOMPARE(read_file(dir_ / "processed_b.txt"), pdf_page + "\n\n");
    QVERIFY2(box.text.contains("共处理 2 个文件"), qPrintable(box.text));
    QCOMPARE(status(), QString("处理完成"));
  }

  // A .docx item says its part and its paragraph in it.
  void aDocxItemSaysItsPartAndParagraph() {
    fs::copy_file(fs::path(VELMORA_TEST_FIXTURES) / "docx" / "formatting.docx", dir_ / "c.docx");
    choose_input_files(*window_, {qpath(dir_ / "c.docx")});  // beside a.txt and b.pdf
    QStringList places;
    on_next_modal([&](QWidget* widget) {
      auto* dialog = qobject_cast<ReviewDialog*>(widget);
      if (!dialog) return false;
      const ReviewModel& model = dialog->model();
      for (int row = 0; row < model.rowCount(); ++row) {
        if (model.index(row, ReviewModel::kFile).data().toString() == "c.docx")
          places << model.index(row, ReviewModel::kPlace).data().toString();
      }
      find<QPushButton>(dialog, "review_cancel_btn")->click();
      return true;
    });
    find<QPushButton>(window_.get(), "process_btn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(status(), QString("已取消：没有写入任何文件"), kRunTimeoutMs);
    for (const QString place : {"第 1 段", "第 3 段", "页眉 第 1 段", "页脚 第 1 段"})
      QVERIFY2(places.contains(place), qPrintable(place + " not in " + places.join(", ")));
    QVERIFY2(!places.filter(QRegularExpression("^脚注 第 \\d+ 段$")).isEmpty(),
             qPrintable(places.join(", ")));
  }

  void cancelWritesNothing() {
    bool shown = false;
    on_next_modal([&](QWidget* widget) {
      auto* dialog = qobject_cast<ReviewDialog*>(widget);
      if (!dialog) return false;
      shown = true;
      find<QPushButton>(dialog, "review_cancel_btn")->click();
      return true;
    });
    find<QPushButton>(window_.get(), "process_btn")->click();
    QTRY_COMPARE_WITH_TIMEOUT(status(), QString("已取消：没有写入任何文件"), kRunTimeoutMs);
    QVERIFY(shown);
    QVERIFY(find<QPushButton>(window_.get(), "process_btn")->isEnabled());
    QVERIFY(find<QPushButton>(window_.get(), "stop_btn")->isHidden());
    QCOMPARE(outputs(), QStringList());
  }

  // A word added in the review is masked in this run and kept in the word table for the next.
  void aWordAddedInTheReviewIsMaskedAndStored() {
    BoxRecord box;
    QStringList word_kinds;  // the places of the word table's spans after finding again
    on_next_modal([&](QWidget* widget) {
      auto* dialog = qobject_cast<ReviewDialog*>(widget);
      if (!dialog) return false;
      dialog->show_row(0);
      auto* preview = find<QTextEdit>(dialog, "review_preview");
      QTextCursor cursor(preview->document());
      cursor.setPosition(0);
      cursor.setPosition(2, QTextCursor::KeepAnchor);  // «原告»
      preview->setTextCursor(cursor);
      find<QPushButton>(dialog, "add_word_btn")->click();
      // Found again by the pipeline, the word from the table in every file.
      if (!QTest::qWaitFor([dialog] { return !dialog->refinding(); }, kRunTimeoutMs)) return true;
      word_kinds.clear();
      for (int row = 0; row < dialog->model().rowCount(); ++row) {
        if (dialog->model().span_of(row).kind == "word_table")
          word_kinds << dialog->model().index(row, ReviewModel::kPlace).data().toString();
      }
      answer_next_box(box, "确定", window_.get());
      find<QPushButton>(dialog, "review_write_btn")->click();
      return true;
    });
    find<QPushButton>(window_.get(), "process_btn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QVERIFY2(word_kinds.contains("第 1 行"), qPrintable(word_kinds.join(", ")));
    QVERIFY(read_file(dir_ / "processed_a.txt").starts_with("***张三，电话138******78\n"));
    const auto words = window_->filter().custom_words();
    bool stored = false;
    for (const auto& [word, replacement] : *words) stored = stored || word == U"原告";
    QVERIFY(stored);
  }

  // A name put on the whitelist in the review is found again nowhere, in any file; what the
  // reviewer unticked stays unticked, and the output is what the list then says.
  void aWhitelistedNameIsNoLongerFoundAndTheTicksStay() {
    open_window(/*names=*/true);
    BoxRecord box;
    QStringList before, after;
    on_next_modal([&](QWidget* widget) {
      auto* dialog = qobject_cast<ReviewDialog*>(widget);
      if (!dialog) return false;
      ReviewModel& model = dialog->model();
      const auto texts = [&model] {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row) {
          out << model.index(row, ReviewModel::kText).data().toString() +
                     (model.ticked(row) ? "" : " (unticked)");
        }
        return out;
      };
      int name_row = -1;
      for (int row = 0; row < model.rowCount(); ++row) {
        const QString text = model.index(row, ReviewModel::kText).data().toString();
        if (text == "user@example.com") model.set_ticked(row, false);
        if (text == "张三" && name_row < 0) name_row = row;
      }
      before = texts();
      dialog->show_row(name_row);
      find<QPushButton>(dialog, "add_whitelist_btn")->click();
      if (!QTest::qWaitFor([dialog] { return !dialog->refinding(); }, kRunTimeoutMs)) return true;
      after = texts();
      answer_next_box(box, "确定", window_.get());
      find<QPushButton>(dialog, "review_write_btn")->click();
      return true;
    });
    find<QPushButton>(window_.get(), "process_btn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QVERIFY2(before.contains("张三"), qPrintable(before.join(", ")));
    QVERIFY2(!after.contains("张三") && after.contains("user@example.com (unticked)") &&
                 after.contains("13812345678"),
             qPrintable(after.join(", ")));
    QCOMPARE(read_file(dir_ / "processed_a.txt"),
             std::string("原告张三，电话138******78\n邮箱 user@example.com\n"));
    QVERIFY(!find<QListWidget>(window_.get(), "whitelist_list")
                 ->findItems("张三", Qt::MatchExactly)
                 .isEmpty());
  }

  // A stop while the run looks for what to mask ends it with nothing written and no review.
  void aStopWhileFindingWritesNothing() {
    std::atomic<WorkerThread*> worker{nullptr};
    LogGate::instance().arm("Finding what to mask in " + qpath(dir_ / "b.pdf").toStdString(),
                            [&worker] {
                              WorkerThread* w = worker.load();
                              return w && w->stop_requested();
                            });
    BoxRecord box;
    answer_next_box(box, {}, window_.get());
    find<QPushButton>(window_.get(), "process_btn")->click();
    worker = window_->worker();
    QTRY_VERIFY_WITH_TIMEOUT(LogGate::instance().reached(), kRunTimeoutMs);
    find<QPushButton>(window_.get(), "stop_btn")->click();
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    QVERIFY2(box.text.startsWith("处理已停止。\n停止前已写出 0 个文件"), qPrintable(box.text));
    QCOMPARE(status(), QString("已停止处理"));
    QCOMPARE(outputs(), QStringList());
  }

 private:
  // A window set for a review of a.txt and b.pdf with a fresh word table, its names found by a
  // recognizer that finds «张三» when `names`.
  void open_window(bool names = false) {
    window_.reset();
    forget_run_choices(/*words=*/true);
    window_ = open_main_window(names ? std::make_unique<velmora::SensitiveWordFilter>(
                                           std::make_unique<velmora::test::NameFinder>(U"张三"))
                                     : nullptr);
    QVERIFY(window_);
    set_run_choices(*window_, {.review = true});
    dir_ = make_temp_dir("review");
    write_file(dir_ / "a.txt", kText);
    fs::copy_file(kCaseNumber, dir_ / "b.pdf");
    choose_input_files(*window_, {qpath(dir_ / "a.txt"), qpath(dir_ / "b.pdf")});
  }
  QString status() { return find<QLabel>(window_.get(), "status_label")->text(); }
  // Every file in the folder that is not an input.
  QStringList outputs() const {
    QStringList names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const QString name = QString::fromStdString(entry.path().filename().string());
      if (name != "a.txt" && name != "b.pdf") names << name;
    }
    return names;
  }

  std::unique_ptr<MainWindow> window_;
  fs::path dir_;
};

VELMORA_GUI_TEST_MAIN(ReviewFlowTest)
#include "review_flow_test.moc"
