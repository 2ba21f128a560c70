// SPDX-License-Identifier: AGPL-3.0-or-later
// The home page's model installation: what it says when names are not masked, and "安装模型…",
// which installs a model folder or archive after the checks of tools/download_model.
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "common/directories.h"
#include "common/logger.h"
#include "gui/ai_status.h"
#include "gui/main_window.h"
#include "gui/model_installer.h"
#include "gui/qt_text.h"

namespace velmora::gui {
namespace fs = std::filesystem;

// Runs the installation of a local model from the window: one method builds the hint and the
// button, one asks for a source and starts the tool, and one reports the result. The first must
// run before the others, since it creates the ModelInstaller, the label and the button they use.
// Control then passes through signals: the button click leads to `install_model`, printed lines
// update the status text, and `done` ends in `on_model_installed`. The button stays disabled from
// a successful start until `done`, and `installing_into_` carries the target folder between the
// two.
void MainWindow::add_model_install(QVBoxLayout* layout, const AiStatus& status) {
  model_installer_ = new ModelInstaller(this);
  connect(model_installer_, &ModelInstaller::done, this, &MainWindow::on_model_installed);
  // The two texts matched here are what the tool prints in English, so a change of wording there
  // leaves the status line at its previous text. Other lines change nothing.
  connect(model_installer_, &ModelInstaller::line_printed, this, [this](const QString& line) {
    // The stages of the tool, as far as a clerk needs them; the lines themselves go to the log.
    if (line.startsWith("Making the int8 copy")) {
      status_label->setText(
          "模型已通过检查并安装，正在生成 int8 量化模型（较大的模型需要几分钟），"
          "请稍候...");
    } else if (line.startsWith("ONNX Runtime ") && line.contains(" opened ")) {
      status_label->setText("模型已通过检查，正在安装，请稍候...");
    }
  });

  auto* row = new QHBoxLayout;
  ai_hint_label = new QLabel(status.hint);
  ai_hint_label->setObjectName("ai_hint_label");
  ai_hint_label->setWordWrap(true);
  ai_hint_label->setStyleSheet("color: #c0392b; font-size: 13px;");
  // The label is created even when there is no hint, because a successful installation later
  // writes its result into it and shows it.
  ai_hint_label->setVisible(!status.hint.isEmpty());
  install_model_btn = new QPushButton("安装模型…");
  install_model_btn->setObjectName("install_model_btn");
  install_model_btn->setToolTip("从本地文件夹或压缩包安装 AI 模型；安装前先检查模型文件。");
  connect(install_model_btn, &QPushButton::clicked, this, &MainWindow::install_model);
  row->addWidget(ai_hint_label, 1);
  row->addWidget(install_model_btn, 0, Qt::AlignTop);
  layout->addLayout(row);
}

void MainWindow::install_model() {
  if (model_installer_->running()) return;
  if (!model_installer_->checks_available()) {
    // The checks are Python and this package has none: say how to put checked files in place.
    const ModelInstaller::Target target = model_installer_->choose_target();
    // A target has either a folder or a problem text, so the message ends with copying
    // instructions or with the reason why no folder can take the model.
    const QString where = target.dir.empty() ? target.problem
                                             : QString(
                                                   "请把模型文件复制到这个文件夹：\n%1\n\n"
                                                   "然后重新启动程序。")
                                                   .arg(path_to_qstring(target.dir));
    logger().info(
        "Model installation asked for: the checks of tools/download_model need Python, "
        "which this installation does not have; the user was told to copy a checked "
        "model by hand");
    QMessageBox::information(
        this, "安装模型",
        "本版本不能在程序中检查和安装模型（检查模型需要 Python，Windows 版不带 Python）。\n\n"
        "请在装有 Python 3 的电脑上用 tools/download_model 检查模型（它会检查文件并生成 int8 "
        "量化模型），再把检查过的 model_quantized.onnx（或 model.onnx）、vocab.txt 和 "
        "config.json 三个文件复制过来。" +
            where);
    return;
  }
  QMessageBox ask(this);
  ask.setWindowTitle("安装模型");
  ask.setIcon(QMessageBox::Question);
  ask.setText("请选择模型所在的文件夹，或模型的压缩包（.zip、.tar.gz 等）。");
  QPushButton* folder_button = ask.addButton("选择文件夹…", QMessageBox::ActionRole);
  QPushButton* archive_button = ask.addButton("选择压缩包…", QMessageBox::ActionRole);
  ask.addButton("取消", QMessageBox::RejectRole);
  ask.setDefaultButton(folder_button);
  ask.exec();
  // Stays empty when the question is cancelled or closed, or when the file dialog that follows is
  // cancelled; the single check below covers all these cases.
  QString source;
  if (ask.clickedButton() == folder_button) {
    source = QFileDialog::getExistingDirectory(this, "选择模型所在的文件夹");
  } else if (ask.clickedButton() == archive_button) {
    source =
        QFileDialog::getOpenFileName(this, "选择模型压缩包", QString(),
                                     "模型压缩包 (*.zip *.tar *.tar.gz *.tgz *.tar.bz2 *.tar.xz)");
  }
  if (source.isEmpty()) return;

  // Looked up only once a source is chosen, and again on each attempt, so a folder that has become
  // writable since the last try is found without a restart.
  const ModelInstaller::Target target = model_installer_->choose_target();
  if (target.dir.empty()) {
    logger().error("Model not installed from " + to_utf8(source) +
                   ": no model folder of the program can be written");
    QMessageBox::critical(this, "错误", "无法安装模型：" + target.problem);
    return;
  }
  // Affects the log line only; the installation itself runs the same way for either folder.
  const bool per_user = target.dir == user_model_dir();
  logger().info(
      "Installing the model from " + to_utf8(source) + " into " +
      to_utf8(path_to_qstring(target.dir)) +
      (per_user ? " (the per-user model folder: the program's own cannot be written)" : ""));
  // `start` also refuses when checks are unavailable or an installation is running, but both were
  // ruled out at the top, which leaves the missing tool file as the reason to report.
  if (!model_installer_->start(to_path(source), target.dir)) {
    logger().error("Model not installed: the installation tool " +
                   to_utf8(path_to_qstring(model_installer_->tool())) + " is missing");
    QMessageBox::critical(this, "错误",
                          QString("无法安装模型：找不到模型安装工具 %1。")
                              .arg(path_to_qstring(model_installer_->tool())));
    return;
  }
  // Kept in a member because `done` brings only the outcome and the output, not the folder.
  installing_into_ = path_to_qstring(target.dir);
  install_model_btn->setEnabled(false);
  status_label->setText("正在检查并安装模型，请稍候...");
}

void MainWindow::on_model_installed(bool installed, const QString& output) {
  // Comes before the outcome is examined, so that another attempt is possible after a failure as
  // well as after a success.
  install_model_btn->setEnabled(true);
  const std::string details = to_utf8(output);
  if (!installed) {
    logger().error("Model not installed: " + details);
    status_label->setText("模型未安装");
    QMessageBox box(QMessageBox::Critical, "错误",
                    "模型未安装：所选的文件未通过检查，原有的模型保持不变。\n\n"
                    "模型需要 model.onnx（或 model_quantized.onnx）、vocab.txt 和 config.json，"
                    "且 config.json 的标签中要含有人名、机构名等类别。详细原因（英文）见下方和"
                    "“运行日志”。",
                    QMessageBox::Ok, this);
    box.setDetailedText(output);
    box.exec();
    return;
  }
  logger().info("Model installed in " + to_utf8(installing_into_) + ": " + details);
  std::error_code ec;
  // The tool can succeed without making the int8 copy, so the file itself is looked for. With `ec`
  // the lookup does not throw, and an error counts as no copy.
  const bool quantized = fs::exists(to_path(installing_into_) / "model_quantized.onnx", ec);
  QString note;
  if (!quantized) {
    logger().warning(
        "The int8 copy of the model was not made (tools/quantize_model needs "
        "python3-onnx and python3-numpy): the float model.onnx is used");
    note =
        "\n\n注意：未能生成 int8 量化模型（需要 python3-onnx 和 python3-numpy），将使用未量化的"
        "模型，处理速度较慢。详细原因（英文）见“运行日志”。";
  }
  status_label->setText("模型已安装，重新启动程序后生效");
  ai_hint_label->setText("模型已安装到 " + installing_into_ + "，重新启动程序后生效。");
  // Needed where the hint was empty at start and the label was therefore hidden.
  ai_hint_label->show();
  // The recognizer is built once with the filter, and a run may be using it: the new model is
  // loaded by the next start.
  QMessageBox::information(this, "成功",
                           QString("模型已通过检查并安装到：\n%1\n\n请关闭并重新启动程序，"
                                   "以启用 AI 增强模式。")
                                   .arg(installing_into_) +
                               note);
}

}  // namespace velmora::gui
