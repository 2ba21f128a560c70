// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/model_installer.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <system_error>

#include "ai/ai_ner.h"
#include "ai/onnx_runtime.h"
#include "common/directories.h"
#include "gui/qt_text.h"
#include "gui/writable_dir.h"

namespace velmora::gui {
namespace fs = std::filesystem;
namespace {

QString python_interpreter() {
  // The tool needs the system interpreter's packages, not whichever python3 comes first.
  std::error_code ec;
  return fs::exists("/usr/bin/python3", ec) ? QString("/usr/bin/python3") : QString("python3");
}

// The ONNX Runtime the program itself would open, for the tool to open the model with: an
// installed tree keeps it where the tool does not look by itself. Empty: the tool's own search.
fs::path program_runtime() {
  std::error_code ec;
  for (const fs::path& library : default_runtime_libraries()) {
    if (library.has_parent_path() && fs::is_regular_file(library, ec)) return library;
  }
  return {};
}

}  // namespace

ModelInstaller::ModelInstaller(QObject* parent)
    : QObject(parent),
      targets_(AiNer::model_dir_candidates()),
      tool_(resource_base_dir() / "tools" / "download_model"),
#ifdef _WIN32
      checks_available_(false) {
}
#else
      checks_available_(true) {
}
#endif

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

void ModelInstaller::take_output() {
  output_ += process_->readAll();
  for (qsizetype end = output_.indexOf('\n', passed_on_); end >= 0;
       end = output_.indexOf('\n', passed_on_)) {
    const QString line = QString::fromUtf8(output_.mid(passed_on_, end - passed_on_)).trimmed();
    passed_on_ = end + 1;
    if (!line.isEmpty()) Q_EMIT line_printed(line);
  }
}

bool ModelInstaller::start(const fs::path& source, const fs::path& dir) {
  std::error_code ec;
  if (!checks_available_ || running() || !fs::is_regular_file(tool_, ec)) return false;
  process_ = std::make_unique<QProcess>();
  process_->setProcessChannelMode(QProcess::MergedChannels);
  // Lines as they are printed, also those of the quantizer the tool runs.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("PYTHONUNBUFFERED", "1");
  process_->setProcessEnvironment(environment);
  output_.clear();
  passed_on_ = 0;
  // No --quantize or --no-quantize: the tool's default, the int8 copy where it can be made and a
  // warning, with the float model kept, where it cannot. "--" ends the options: a chosen path that
  // begins with "-" stays a path.
  QStringList arguments{path_to_qstring(tool_), "--dest", path_to_qstring(dir)};
  if (const fs::path runtime = program_runtime(); !runtime.empty())
    arguments << "--runtime" << path_to_qstring(runtime);
  arguments << "--" << path_to_qstring(source);
  QProcess* process = process_.get();
  connect(process, &QProcess::readyRead, this, &ModelInstaller::take_output);
  connect(process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus st) {
    take_output();
    const QString output = QString::fromUtf8(output_).trimmed();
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
