// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page's fast AI mode checkbox: where it stands, what it stores in settings.json and
// what a run takes from it.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "common/logger.h"
#include "gui/ai_status.h"
#include "gui/main_window.h"
#include "gui_test_support.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

// Drives a real MainWindow through its checkbox and buttons and checks the result in the widget,
// in the bytes of settings.json and in the step that filter().ai_window_step() reports. init()
// clears the stored files and log records before each test, so no test depends on another.
// open_window() has to come before checkbox() and toggle(), which look the widget up in window_.
constexpr int kRunTimeoutMs = 30000;

class FastAiOptionTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    std::error_code ec;
    for (const char* f : {"settings.json", "settings.unreadable.json", "sensitive_words.json"})
      fs::remove(config_dir() / f, ec);
    // The broken-file test searches these records, so a load error logged by an earlier test would
    // satisfy it wrongly.
    velmora::memory_handler().clear();
  }
  void cleanup() {
    // Waiting answers go first, since they may hold a pointer to the window or references into the
    // finished test's stack.
    cancel_modal_answers();
    window_.reset();
  }

  void startsUncheckedUnderTheAiStatusWithoutWritingAFile() {
    open_window();
    QCheckBox* box = checkbox();
    QCOMPARE(box->text(), QString("快速 AI 模式"));
    QVERIFY(!box->isChecked());
    // There is nothing to speed up without a model that masks names.
    QCOMPARE(box->isEnabled(), ai_status(window_->filter().ai_ner()).masks_names);
    QVERIFY(!box->toolTip().isEmpty());
    const int ai_y = find<QLabel>(window_.get(), "ai_status_label")->geometry().bottom();
    const int start_y = find<QPushButton>(window_.get(), "process_btn")->geometry().top();
    QVERIFY(ai_y < box->geometry().top() && box->geometry().bottom() < start_y);
    QVERIFY(!fs::exists(config_dir() / "settings.json"));
    QCOMPARE(window_->filter().ai_window_step(), std::size_t{128});
  }

  void theChoiceIsStoredAndShownByTheNextWindow() {
    open_window();
    toggle();
    QVERIFY(window_->settings().fast_ai_mode);
    // The whole file is compared, so key order, indentation and the missing final newline count,
    // and a new setting changes these strings.
    QCOMPARE(QString::fromStdString(read_file(config_dir() / "settings.json")),
             QString("{\n  \"fast_ai_mode\": true,\n  \"thorough\": true,\n  \"redacted_pdf\": "
                     "false,\n  \"ocr\": true,\n  \"review_before_writing\": false\n}"));
    // Stored, but the recognizer only takes it when a run starts.
    QCOMPARE(window_->filter().ai_window_step(), std::size_t{128});

    open_window();
    QVERIFY(checkbox()->isChecked());
    toggle();
    QCOMPARE(QString::fromStdString(read_file(config_dir() / "settings.json")),
             QString("{\n  \"fast_ai_mode\": false,\n  \"thorough\": true,\n  \"redacted_pdf\": "
                     "false,\n  \"ocr\": true,\n  \"review_before_writing\": false\n}"));
  }

  void aRunTakesTheStateOfTheCheckboxWhenItStarts() {
    open_window();
    const fs::path dir = make_temp_dir("in");
    write_file(dir / "a.txt", "联系 user@example.com\n");
    // Queued before the click, because the click does not return while the modal dialog is open.
    answer_next_file_dialog({qpath(dir / "a.txt")});
    find<QPushButton>(window_.get(), "input_browse_btn")->click();

    // Starting from the unchecked default, the first pass toggles to 256 and the second back to
    // 128, so both directions are covered in one window.
    for (const bool fast : {true, false}) {
      if (checkbox()->isChecked() != fast) toggle();
      BoxRecord box;
      answer_next_box(box, "确定", window_.get());
      find<QPushButton>(window_.get(), "process_btn")->click();
      QCOMPARE(window_->filter().ai_window_step(), std::size_t{fast ? 256u : 128u});
      // Runs the event loop while waiting, which the answer's timer needs to find the box and fill
      // the record.
      QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
      QCOMPARE(box.title, QString("成功"));
    }
  }

  void aBrokenFileShowsTheDefaultAndIsKeptAsideOnTheNextChoice() {
    // The bare word yes is no JSON literal, so parsing fails.
    write_file(config_dir() / "settings.json", "{\"fast_ai_mode\": yes}");
    open_window();
    QVERIFY(!checkbox()->isChecked());
    bool logged = false;
    for (const auto& record : velmora::memory_handler().log_records()) {
      logged = logged || (record.find("ERROR - Error loading settings from") != std::string::npos);
    }
    QVERIFY(logged);
    toggle();
    QCOMPARE(QString::fromStdString(read_file(config_dir() / "settings.unreadable.json")),
             QString("{\"fast_ai_mode\": yes}"));
    // Here thorough is stored as false, whereas a start without any file stores true.
    QCOMPARE(QString::fromStdString(read_file(config_dir() / "settings.json")),
             QString("{\n  \"fast_ai_mode\": true,\n  \"thorough\": false,\n  \"redacted_pdf\": "
                     "false,\n  \"ocr\": true,\n  \"review_before_writing\": false\n}"));
  }

 private:
  void open_window() {
    // Destroys the old window before the new one is built, so two never exist together and the
    // state shown must come from outside the old widget.
    window_.reset();
    window_ = std::make_unique<MainWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  QCheckBox* checkbox() { return find<QCheckBox>(window_.get(), "fast_ai_checkbox"); }
  // A click where the box is enabled; without a model (it is then disabled) the stored choice
  // still shows and is changed as a click would change it.
  void toggle() {
    QCheckBox* box = checkbox();
    if (box->isEnabled()) {
      box->click();
    } else {
      // click() does nothing on a disabled box, while setChecked() still changes it and emits
      // toggled().
      box->setChecked(!box->isChecked());
    }
  }

  std::unique_ptr<MainWindow> window_;
};

VELMORA_GUI_TEST_MAIN(FastAiOptionTest)
#include "fast_ai_option_test.moc"
