// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page's fast AI mode: one checkbox under the AI status, stored in settings.json and read
// when a run starts.
#include <QCheckBox>
#include <QVBoxLayout>

#include "ai/window_schedule.h"
#include "gui/ai_status.h"
#include "gui/exception_hook.h"
#include "gui/main_window.h"

namespace velmora::gui {

void MainWindow::add_fast_ai_option(QVBoxLayout* layout) {
  fast_ai_checkbox = new QCheckBox("快速 AI 模式");
  fast_ai_checkbox->setObjectName("fast_ai_checkbox");
  // The measured loss, not a vague "some names differ": fewer windows read each token.
  fast_ai_checkbox->setToolTip(
      "长文本按 256 个词元的步长分段识别（默认 128），AI 识别用时约减半，但会漏掉名字："
      "实测（小型中文 NER 模型，1,343 句新闻）完整遮蔽的人名少 14%，机构、公司、政府机关少 "
      "7–8 个百分点。\n推荐的提速方式是 int8 模型（tools/download_model 默认生成），"
      "它遮蔽的人名与原模型相同，用时约为 0.59 倍。");
  fast_ai_checkbox->setChecked(settings_.fast_ai_mode);
  // Without a model that masks names there is nothing for it to speed up.
  fast_ai_checkbox->setEnabled(ai_status(filter_->ai_ner()).masks_names);
  connect(fast_ai_checkbox, &QCheckBox::toggled, this, &MainWindow::set_fast_ai_mode);
  layout->addWidget(fast_ai_checkbox, 0, Qt::AlignLeft);
}

void MainWindow::set_fast_ai_mode(bool on) {
  settings_.fast_ai_mode = on;
  // A failed save is reported like the other stores' (the uncaught-error hook); the choice still
  // holds for this session.
  run_guarded([&] { settings_store_->save(settings_); });
}

void MainWindow::apply_fast_ai_mode() {
  filter_->set_ai_window_step(settings_.fast_ai_mode ? WindowSchedule::fast_step
                                                     : WindowSchedule::default_step);
}

}  // namespace velmora::gui
