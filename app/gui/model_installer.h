// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <filesystem>
#include <memory>
#include <vector>

namespace velmora::gui {

// Installs a model folder or archive that the user chose by running tools/download_model on it,
// so that the window makes exactly the checks of the command line, and the int8 copy the tool
// makes by default (tools/quantize_model) where its Python packages are there. The tool runs as a
// child process, beside the window's event loop, with its arguments passed one by one, never
// through a shell; what it prints is passed on line by line.
class ModelInstaller : public QObject {
  Q_OBJECT

 public:
  // Targets: the recognizer's model directories, in the order it looks in them; tool: the
  // download_model of this installation.
  explicit ModelInstaller(QObject* parent = nullptr);
  ~ModelInstaller() override;

  void set_targets(std::vector<std::filesystem::path> targets) { targets_ = std::move(targets); }
  const std::vector<std::filesystem::path>& targets() const { return targets_; }
  void set_tool(std::filesystem::path tool) { tool_ = std::move(tool); }
  const std::filesystem::path& tool() const { return tool_; }
  // Whether the checks can run here: they are Python, which the Windows package does not have.
  bool checks_available() const { return checks_available_; }
  void set_checks_available(bool available) { checks_available_ = available; }

  // Where a model would go: the first target that can be written (created when missing), unless
  // a target before it holds a model, which the recognizer would keep loading. `problem` says in
  // the window's language why there is no such place; `dir` is then empty.
  struct Target {
    std::filesystem::path dir;
    QString problem;
  };
  Target choose_target() const;

  // Starts installing `source` (a folder or an archive) into `dir`; `done` follows. False when
  // the tool is missing, cannot be started or an installation is under way.
  bool start(const std::filesystem::path& source, const std::filesystem::path& dir);
  bool running() const;

 Q_SIGNALS:
  // Every line the tool prints, as it prints it (English).
  void line_printed(const QString& line);
  // Once per started installation: whether the model was installed, and what the tool printed
  // (English, for the log and the details).
  void done(bool installed, const QString& output);

 private:
  void take_output();

  std::vector<std::filesystem::path> targets_;
  std::filesystem::path tool_;
  bool checks_available_;
  std::unique_ptr<QProcess> process_;
  QByteArray output_;
  qsizetype passed_on_ = 0;  // how much of output_ went out as lines
};

}  // namespace velmora::gui
