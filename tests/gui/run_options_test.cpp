// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page's run choices under the thorough-mode box: a redacted PDF, OCR of scanned pages and
// the review before writing; their defaults, what settings.json keeps, and what a run gets.
#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "gui/main_window.h"
#include "gui/worker_thread.h"
#include "gui_test_support.h"
#include "support/gui_window.h"

using namespace velmora::gui;
using namespace velmora::gui::test;
namespace fs = std::filesystem;

// Drives a main window through its check boxes, from a configuration without remembered choices.
// The tests follow a choice along its whole path: its state in a fresh window, its entry in
// settings.json after a click, its return in a rebuilt window, and the options and output files of
// a started run. Rebuilding the window inside a test stands for a restart of the program.
constexpr int kRunTimeoutMs = 30000;
const fs::path kCaseNumber = fs::path(VELMORA_TEST_FIXTURES) / "pdf" / "case_number.pdf";

class RunOptionsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // Before the window is built, so that a choice stored by an earlier test can't show up as a
    // default here.
    forget_run_choices();
    open_window();
  }
  void cleanup() {
    // A failed check returns from its test early, but cleanup still runs, so an answer that was
    // never used is dropped here.
    cancel_modal_answers();
    window_.reset();
  }

  void theChoicesSitUnderTheThoroughBoxWithTheirDefaults() {
    const struct {
      const char* name;
      QString text;
      bool checked;
    } choices[] = {
        {"redacted_pdf_checkbox", "PDF 输出为 PDF（保留版式，涂黑遮蔽内容）", false},
        {"ocr_checkbox", "识别扫描页（OCR）", true},
        {"review_checkbox", "处理前逐项确认", false},
    };
    auto* thorough = find<QCheckBox>(window_.get(), "thorough_checkbox");
    auto* layout = qobject_cast<QVBoxLayout*>(thorough->parentWidget()->layout());
    QVERIFY(layout);
    // With the thorough box at index n, the three boxes must sit at n+1, n+2 and n+3, in the order
    // of the array. A widget put in between fails the test.
    int at = layout->indexOf(thorough);
    for (const auto& c : choices) {
      auto* box = find<QCheckBox>(window_.get(), c.name);
      QCOMPARE(box->text(), c.text);
      QCOMPARE(box->isChecked(), c.checked);
      QVERIFY(box->isVisible() && box->isEnabled());
      QCOMPARE(layout->indexOf(box), ++at);
    }
    // Showing the defaults must not store them.
    QVERIFY(!fs::exists(config_dir() / "settings.json"));
  }

  void eachChoiceIsStoredAndComesBackWithTheNextWindow_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::newRow("redacted PDF") << "redacted_pdf_checkbox"
                                  << "redacted_pdf";
    QTest::newRow("OCR") << "ocr_checkbox"
                         << "ocr";
    QTest::newRow("review") << "review_checkbox"
                            << "review_before_writing";
  }
  void eachChoiceIsStoredAndComesBackWithTheNextWindow() {
    QFETCH(QString, name);
    QFETCH(QString, key);
    const QByteArray object = name.toUtf8();
    const bool before = find<QCheckBox>(window_.get(), object.constData())->isChecked();
    find<QCheckBox>(window_.get(), object.constData())->click();
    // The click has flipped the box, so the opposite of its old state is expected: OCR starts
    // checked, so the file must hold "ocr": false. The blank after the colon is part of the match.
    const std::string stored = "\"" + key.toStdString() + "\": " + (before ? "false" : "true");
    QVERIFY2(read_file(config_dir() / "settings.json").find(stored) != std::string::npos,
             stored.c_str());
    open_window();
    QCOMPARE(find<QCheckBox>(window_.get(), object.constData())->isChecked(), !before);
    // The way back is tested too: a value equal to the default must replace the stored one.
    find<QCheckBox>(window_.get(), object.constData())->click();
    open_window();
    QCOMPARE(find<QCheckBox>(window_.get(), object.constData())->isChecked(), before);
  }

  // A PDF becomes a redacted PDF only with the choice; OCR goes to the run as chosen.
  void aRunGetsTheChoicesOfItsStart_data() {
    QTest::addColumn<bool>("redacted");
    QTest::addColumn<bool>("ocr");
    QTest::newRow("defaults") << false << true;
    QTest::newRow("redacted PDF, no OCR") << true << false;
  }
  void aRunGetsTheChoicesOfItsStart() {
    QFETCH(bool, redacted);
    QFETCH(bool, ocr);
    const fs::path dir = make_temp_dir("choices-run");
    fs::copy_file(kCaseNumber, dir / "a.pdf");
    set_run_choices(*window_, {.redacted_pdf = redacted, .ocr = ocr});
    choose_input_files(*window_, {qpath(dir / "a.pdf")});

    BoxRecord box;
    // Set up before the click, because the box at the end of the run waits for an answer.
    answer_next_box(box, "确定");
    find<QPushButton>(window_.get(), "process_btn")->click();
    // Read when the run starts: a change now is for the next run.
    find<QCheckBox>(window_.get(), "redacted_pdf_checkbox")->click();
    find<QCheckBox>(window_.get(), "ocr_checkbox")->click();
    QTRY_VERIFY_WITH_TIMEOUT(box.seen, kRunTimeoutMs);
    // Both boxes now show the opposite of this row's values, so a worker that read them late would
    // fail here.
    QCOMPARE(window_->worker()->options().pdf_output,
             redacted ? velmora::PdfOutput::pdf : velmora::PdfOutput::text);
    QCOMPARE(window_->worker()->options().ocr, ocr);
    // Exactly one of the two outputs may exist: with the defaults that is processed_a.txt and no
    // PDF.
    QCOMPARE(fs::exists(dir / "processed_a.pdf"), redacted);
    QCOMPARE(fs::exists(dir / "processed_a.txt"), !redacted);
    // The PDF signature shows that the content, not just the file name, is a PDF.
    if (redacted) QVERIFY(read_file(dir / "processed_a.pdf").starts_with("%PDF"));
  }

 private:
  void open_window() {
    // Assigning alone would build the new window while the old one still lives; the reset makes
    // sure there is one at a time.
    window_.reset();
    window_ = open_main_window();
    QVERIFY(window_);
  }

  std::unique_ptr<MainWindow> window_;
};

VELMORA_GUI_TEST_MAIN(RunOptionsTest)
#include "run_options_test.moc"
