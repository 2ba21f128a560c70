// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page's thorough-mode checkbox: where it sits, what it stores in settings.json and what
// a run does with it.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "documents/docx/docx_package.h"
#include "gui/main_window.h"
#include "gui/worker_thread.h"
#include "gui_test_support.h"
#include "support/gui_window.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

// Drives the thorough-mode checkbox in a real window: its default and place, a choice that
// outlives the window, and a run whose output document shows whether the header was masked.
// open_window() replaces the window and looks up box_ again, because box_ points into that window
// and is stale once it is gone. The run works on a thread of its own, so its test waits for the
// message box at the end, at most 30000 ms.
constexpr int kRunTimeoutMs = 30000;
const fs::path kFormatting = fs::path(VELMORA_TEST_FIXTURES) / "docx" / "formatting.docx";

class ThoroughOptionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    forget_run_choices();
    open_window();
  }
  void cleanup() {
    cancel_modal_answers();
    window_.reset();
  }

  // A new user starts with thorough mode on.
  void sitsCheckedUnderTheOutputDirectory() {
    QCOMPARE(box_->text(), QString("彻底模式：同时处理页眉页脚、脚注、批注、文本框和文档属性"));
    QVERIFY(box_->isChecked());
    QVERIFY(box_->isVisible() && box_->isEnabled());
    auto* page_layout = qobject_cast<QVBoxLayout*>(box_->parentWidget()->layout());
    QVERIFY(page_layout);
    // indexOf() gives -1 for a widget that is not directly in this layout. A result above 0
    // therefore proves both that the box is here and that an item stands before it.
    const int box_at = page_layout->indexOf(box_);
    // The item before it is the output block, whose row holds the output field.
    QVERIFY(box_at > 0);
    // layout() is null for an item that holds a widget, so each level is checked before the next
    // one is read.
    QLayout* above = page_layout->itemAt(box_at - 1)->layout();
    QVERIFY(above);
    QLayout* row = above->itemAt(1)->layout();
    QVERIFY(row);
    QCOMPARE(row->itemAt(0)->widget(), find<QLineEdit>(window_.get(), "output_path_edit"));
    // Opening the window writes no settings, so the checked state above is the default and not a
    // stored value.
    QVERIFY(!fs::exists(config_dir() / "settings.json"));
  }

  void theChoiceIsStoredAndComesBackWithTheNextWindow() {
    box_->click();
    QVERIFY(!window_->settings().thorough);
    QVERIFY(read_file(config_dir() / "settings.json").find("\"thorough\": false") !=
            std::string::npos);
    // box_ now points to the new window's checkbox, and the click below acts on that one.
    open_window();
    QVERIFY(!box_->isChecked());
    box_->click();
    open_window();
    QVERIFY(box_->isChecked());
  }

  void aRunMasksTheHeaderOnlyWhenChecked_data() {
    QTest::addColumn<bool>("thorough");
    QTest::newRow("unchecked") << false;
    QTest::newRow("checked") << true;
  }
  void aRunMasksTheHeaderOnlyWhenChecked() {
    QFETCH(bool, thorough);
    const fs::path dir = make_temp_dir("thorough-run");
    fs::copy_file(kFormatting, dir / "a.docx");
    set_run_choices(*window_, {.thorough = thorough});
    choose_input_files(*window_, {qpath(dir / "a.docx")});

    BoxRecord box;
    // Set up before the click, so that the answer is ready whenever the run brings up its box.
    answer_next_box(box, "确定");
    find<QPushButton>(window_.get(), "process_btn")->click();
    // Read when the run starts: a change now is for the next run.
    box_->click();
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    // In the "checked" row the second click has cleared the box by now, yet the run's options
    // still have to say true.
    QCOMPARE(window_->worker()->options().thorough, thorough);

    const std::string header =
        velmora::DocxPackage(dir / "processed_a.docx").read("word/header1.xml");
    // Both sides are booleans: the number must be gone from the header when thorough is true and
    // still be there when it is false.
    QCOMPARE(header.find("13812345678") == std::string::npos, thorough);
    const QString warning =
        "    警告：页眉、页脚、脚注中有 3 处内容未被遮蔽；勾选“彻底模式”后再处理可一并遮蔽。";
    QCOMPARE(box.list_items.contains(warning), !thorough);
    QCOMPARE(box.text.contains("其中 1 个文件有警告"), !thorough);
  }

 private:
  void open_window() {
    // The old window is destroyed first, so two never exist at once and the new one reads what the
    // old one stored.
    window_.reset();
    window_ = open_main_window();
    QVERIFY(window_);
    box_ = find<QCheckBox>(window_.get(), "thorough_checkbox");
    QVERIFY(box_);
  }

  std::unique_ptr<MainWindow> window_;
  QCheckBox* box_ = nullptr;
};

VELMORA_GUI_TEST_MAIN(ThoroughOptionTest)
#include "thorough_option_test.moc"
