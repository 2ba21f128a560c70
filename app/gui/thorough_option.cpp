// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page's thorough mode: one checkbox under the output directory, stored in settings.json
// and read when a run starts.
#include <QCheckBox>
#include <QVBoxLayout>

#include "gui/exception_hook.h"
#include "gui/main_window.h"

namespace velmora::gui {

void MainWindow::add_thorough_option(QVBoxLayout* layout) {
  thorough_checkbox = new QCheckBox("彻底模式：同时处理页眉页脚、脚注、批注、文本框和文档属性");
  thorough_checkbox->setObjectName("thorough_checkbox");
  thorough_checkbox->setToolTip(
      "仅对 .docx 文件生效。未勾选时只处理正文段落和表格，其余位置中发现的敏感信息会在日志和"
      "完成提示的详细信息中列出。");
  thorough_checkbox->setChecked(settings_.thorough);
  connect(thorough_checkbox, &QCheckBox::toggled, this, &MainWindow::set_thorough_mode);
  layout->addWidget(thorough_checkbox, 0, Qt::AlignLeft);
}

void MainWindow::set_thorough_mode(bool on) {
  settings_.thorough = on;
  // A failed save is reported like the other stores' (the uncaught-error hook); the choice still
  // holds for this session.
  run_guarded([&] { settings_store_->save(settings_); });
}

}  // namespace velmora::gui
