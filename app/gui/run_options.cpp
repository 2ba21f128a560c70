// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page's run choices under the thorough-mode box: a redacted PDF instead of text, OCR of
// scanned pages, and the review before writing. Each is stored in settings.json when it changes
// and read when a run starts.
#include <QCheckBox>
#include <QVBoxLayout>

#include "gui/exception_hook.h"
#include "gui/main_window.h"

namespace velmora::gui {
namespace {

QCheckBox* choice(const QString& text, const char* name, const QString& tip, bool checked) {
  auto* box = new QCheckBox(text);
  box->setObjectName(name);
  box->setToolTip(tip);
  box->setChecked(checked);
  return box;
}

}  // namespace

void MainWindow::add_run_options(QVBoxLayout* layout) {
  redacted_pdf_checkbox = choice(
      "PDF 输出为 PDF（保留版式，涂黑遮蔽内容）", "redacted_pdf_checkbox",
      "勾选后 .pdf 文件输出为 processed_*.pdf：遮蔽的文字从页面中删除并以黑框覆盖。未勾选时输出"
      "为 processed_*.txt 纯文本。",
      settings_.redacted_pdf);
  connect(redacted_pdf_checkbox, &QCheckBox::toggled, this, &MainWindow::set_redacted_pdf);
  ocr_checkbox = choice("识别扫描页（OCR）", "ocr_checkbox",
                        "没有文字层的 PDF 页面（扫描件）用文字识别读出后再遮蔽。未勾选时这些页面"
                        "不会被读取，会在完成提示中列出。",
                        settings_.ocr);
  connect(ocr_checkbox, &QCheckBox::toggled, this, &MainWindow::set_ocr);
  review_checkbox = choice("处理前逐项确认", "review_checkbox",
                           "先找出每个文件中要遮蔽的内容并逐项列出，确认（可取消勾选或补充）后再"
                           "写入；点击“取消”则不写入任何文件。",
                           settings_.review_before_writing);
  connect(review_checkbox, &QCheckBox::toggled, this, &MainWindow::set_review_before_writing);
  for (QCheckBox* box : {redacted_pdf_checkbox, ocr_checkbox, review_checkbox})
    layout->addWidget(box, 0, Qt::AlignLeft);
}

void MainWindow::save_run_choice(bool Settings::*member, bool on) {
  settings_.*member = on;
  // A failed save is reported like the other stores' (the uncaught-error hook); the choice still
  // holds for this session.
  run_guarded([&] { settings_store_->save(settings_); });
}

void MainWindow::set_redacted_pdf(bool on) { save_run_choice(&Settings::redacted_pdf, on); }
void MainWindow::set_ocr(bool on) { save_run_choice(&Settings::ocr, on); }
void MainWindow::set_review_before_writing(bool on) {
  save_run_choice(&Settings::review_before_writing, on);
}

ProcessOptions MainWindow::run_options() const {
  return ProcessOptions{.thorough = settings_.thorough,
                        .pdf_output = settings_.redacted_pdf ? PdfOutput::pdf : PdfOutput::text,
                        .ocr = settings_.ocr};
}

}  // namespace velmora::gui
