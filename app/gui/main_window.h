#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "common/settings_store.h"
#include "redaction/sensitive_filter.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTextEdit;
class QVBoxLayout;

namespace velmora::gui {

class ModelInstaller;
class WorkerThread;
struct AiStatus;

// The only top-level window: a dark sidebar (logo, navigation list, version) and a stack of four
// pages: file processing, the word table, the user whitelist and the run log. Owns the one
// SensitiveWordFilter of the process, built before any page.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the filter and then the whole window; throws what the filter's construction throws.
  MainWindow();
  // Stops a run in progress before its next file and waits for its thread to end.
  ~MainWindow() override;

  SensitiveWordFilter& filter() { return *filter_; }
  // The worker of the current or last run, or nullptr before the first run.
  WorkerThread* worker() const { return worker_.get(); }
  const QStringList& input_files() const { return input_files_; }
  const std::optional<QString>& output_dir() const { return output_dir_; }
  // Runs tools/download_model for "安装模型…"; tests point it elsewhere.
  ModelInstaller& model_installer() { return *model_installer_; }
  // The switches of settings.json as the window holds them.
  const Settings& settings() const { return settings_; }

  // Shows, on the home page and on the page of each store concerned, that these stores could not
  // be read at start (the constructor shows the filter's own); hides the notices when empty.
  void show_store_problems(const std::vector<StoreProblem>& problems);

 public Q_SLOTS:
  void change_page(int index);

  // Home page.
  void select_files();
  void select_output();
  void process_file();
  void on_process_finished(const QString& output_dir);
  void on_process_error(const QString& error_msg);
  // Keeps a processed file's summary line for the completion box's details.
  void on_file_summary(const QString& line);
  // Thorough-mode checkbox: stores the choice; the next run uses it.
  void set_thorough_mode(bool on);
  // Fast AI mode checkbox: stores the choice; the next run uses it.
  void set_fast_ai_mode(bool on);
  // "安装模型…": asks for a model folder or archive and installs it after the checks of
  // tools/download_model.
  void install_model();

  // Sensitive-word page.
  void add_sensitive_word();
  void remove_sensitive_word();
  void save_settings();

  // Whitelist page and log page.
  void add_whitelist_term();
  void remove_whitelist_term();
  void refresh_log();

 private:
  QWidget* create_sidebar();
  void create_home_page();
  void create_settings_page();
  void create_whitelist_page();
  void create_log_page();
  void set_run_controls_enabled(bool enabled);
  void add_thorough_option(QVBoxLayout* layout);
  void add_fast_ai_option(QVBoxLayout* layout);
  void apply_fast_ai_mode();
  void add_model_install(QVBoxLayout* layout, const AiStatus& status);
  void on_model_installed(bool installed, const QString& output);

  std::unique_ptr<SensitiveWordFilter> filter_;
  std::unique_ptr<SettingsStore> settings_store_;
  Settings settings_;
  QWidget* sidebar = nullptr;
  QStackedWidget* stacked_widget = nullptr;

  QStringList input_files_;
  std::optional<QString> output_dir_;

  QLineEdit* input_path_edit = nullptr;
  QLineEdit* output_path_edit = nullptr;
  QCheckBox* thorough_checkbox = nullptr;
  QLabel* ai_status_label = nullptr;
  QCheckBox* fast_ai_checkbox = nullptr;
  QLabel* ai_hint_label = nullptr;
  QPushButton* install_model_btn = nullptr;
  ModelInstaller* model_installer_ = nullptr;
  QString installing_into_;
  QPushButton* process_btn = nullptr;
  QProgressBar* progress_bar = nullptr;
  QLabel* status_label = nullptr;
  QLabel* store_problem_label = nullptr;
  std::unique_ptr<WorkerThread> worker_;
  QStringList run_summary_;  // one line per file of the current run, emptied when it ends

  QTableWidget* sensitive_words_table = nullptr;
  QLabel* word_store_problem_label = nullptr;

  QListWidget* whitelist_list = nullptr;
  QLineEdit* whitelist_input = nullptr;
  QLabel* whitelist_store_problem_label = nullptr;

  QTextEdit* log_text_edit = nullptr;
};

// A page: a plain widget with a vertical layout (margins 30, spacing 20) whose first widget is
// the title label in the default font at 16 point, bold.
QWidget* make_page(const QString& title, QVBoxLayout*& layout, const QString& object_name);

// A hidden, word-wrapped notice in the colours of a problem; its text can be selected (to copy a
// path from it).
QLabel* make_problem_label(const QString& object_name);

}  // namespace velmora::gui
