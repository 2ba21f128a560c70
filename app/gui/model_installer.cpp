// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/model_installer.h"

#include <QStringList>
#include <system_error>

#include "ai/ai_ner.h"
#include "common/directories.h"
#include "gui/qt_text.h"
#include "gui/writable_dir.h"

namespace velmora::gui {
namespace fs = std::filesystem;
namespace {

QString python_interpreter() {
#ifdef _WIN32
  return "python";
#else
  // The tool needs the system interpreter's packages, not whichever python3 comes first.
  std::error_code ec;
  return fs::exists("/usr/bin/python3", ec) ? QString("/usr/bin/python3") : QString("python3");
#endif
}

}  // namespace

ModelInstaller::ModelInstaller(QObject* parent)
    : QObject(parent),
      targets_(AiNer::model_dir_candidates()),
      tool_(resource_base_dir() / "tools" / "download_model") {}

ModelInstaller::~ModelInstaller() {
  if (process_ && process_->state() != QProcess::NotRunning) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

ModelInstaller::Target ModelInstaller::choose_target() const {
  for (const fs::path& dir : targets_) {
    if (writable_dir(dir)) return {dir, {}};
    if (AiNer::_has_model_files(dir)) {
      return {{},
              QString("已有模型位于 %1，该文件夹不可写；新模型装在别处也不会被使用。请以管理员"
                      "身份运行程序后再安装，或替换该文件夹中的模型。")
                  .arg(path_to_qstring(dir))};
    }
  }
  QStringList dirs;
  for (const fs::path& dir : targets_) dirs << path_to_qstring(dir);
  return {{},
          QString("程序查找模型的文件夹都不可写：%1。请以管理员身份运行程序后再安装。")
              .arg(dirs.join("、"))};
}

bool ModelInstaller::running() const {
  return process_ && process_->state() != QProcess::NotRunning;
}

bool ModelInstaller::start(const fs::path& source, const fs::path& dir) {
  std::error_code ec;
  if (running() || !fs::is_regular_file(tool_, ec)) return false;
  process_ = std::make_unique<QProcess>();
  process_->setProcessChannelMode(QProcess::MergedChannels);
  // "--" ends the options: a chosen path that begins with "-" stays a path.
  const QStringList arguments{
      path_to_qstring(tool_), "--no-quantize", "--dest", path_to_qstring(dir), "--",
      path_to_qstring(source)};
  QProcess* process = process_.get();
  connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus st) {
    const QString output = QString::fromUtf8(process->readAll()).trimmed();
    Q_EMIT done(st == QProcess::NormalExit && code == 0, output);
  });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart) return;
    Q_EMIT done(false, "cannot start " + process->program() + ": " + process->errorString());
  });
  process->start(python_interpreter(), arguments);
  return true;
}

}  // namespace velmora::gui
