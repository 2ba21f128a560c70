// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "common/settings_store.h"
#include "gui/worker_thread.h"
#include "redaction/sensitive_filter.h"

class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QHBoxLayout;
class QMessageBox;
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
struct AiStatus;

// The only top-level window: a dark sidebar (logo, navigation list, version) and a stack of four
// pages: file processing, the word table, the user whitelist and the run log. Owns the one
// SensitiveWordFilter of the process, built before any page.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the filter and then the whole window; throws what the filter's construction throws.
  MainWindow();
  // Same, with `filter` (a test's recognizer) instead of building one; null: built as above.
  explicit MainWindow(std::unique_ptr<SensitiveWordFilter> filter);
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
  // Keeps a processed file's summary line for the completion box's list.
  void on_file_summary(const QString& line);
  // The chosen files: adds those not listed yet (a second "浏览..." and a drop add too), removes
  // the selected ones, or all.
  void add_input_files(const QStringList& files);
  void remove_selected_files();
  void clear_input_files();
  // During a run: the file in hand ("正在处理 3/10：合同.docx"), "停止处理", and the end of a run
  // that stopped on request.
  void on_file_started(int index, int count, const QString& name);
  void stop_run();
  void on_worker_ended();
  // Thorough-mode checkbox: stores the choice; the next run uses it.
  void set_thorough_mode(bool on);
  // The run choices under it (redacted PDF, OCR, review before writing): each stores the choice;
  // the next run uses it.
  void set_redacted_pdf(bool on);
  void set_ocr(bool on);
  void set_review_before_writing(bool on);
  // While a file is masked: how many of its lines, pages or paragraphs are done.
  void on_pieces_done(int index, int pieces);
  // The end of a run that was stopped: the outputs written before, the file that was in hand.
  void on_run_stopped(const QStringList& written, const QString& unfinished);
  // A run that found what to mask without writing: shows the review, then writes what it keeps
  // ("写入") or nothing ("取消").
  void on_spans_found();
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

 protected:
  // Files and folders dropped onto the window are added to the chosen files.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // During a run, asks first; then stops the run after the file in hand.
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* create_sidebar();
  // Appends `page` to the stack inside a scroll area, so that a small window (or a large scale)
  // keeps every control reachable.
  void add_page(QWidget* page);
  void fit_to_home_page();
  void add_file_list(QVBoxLayout* block);
  void show_input_files();
  void remember_folders(const QString& input_dir, const QString& output_dir);
  void add_stop_button(QHBoxLayout* row);
  void show_stop_button(bool shown);
  void connect_run_progress(WorkerThread& worker);
  void add_completion_list(QMessageBox& box, const QStringList& summary);
  void create_home_page();
  void create_settings_page();
  void create_whitelist_page();
  void create_log_page();
  void set_run_controls_enabled(bool enabled);
  void add_thorough_option(QVBoxLayout* layout);
  void add_run_options(QVBoxLayout* layout);
  void save_run_choice(bool Settings::*member, bool on);
  // The options of the next run, from the home page's choices.
  ProcessOptions run_options() const;
  void start_worker(const QStringList& files, const QString& output_dir,
                    const ProcessOptions& options, WorkerThread::Review review);
  void end_run(const QString& status);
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
  QCheckBox* redacted_pdf_checkbox = nullptr;
  QCheckBox* ocr_checkbox = nullptr;
  QCheckBox* review_checkbox = nullptr;
  QString file_in_hand_;  // "正在处理 3/10：合同.docx" while a file is processed
  QLabel* ai_status_label = nullptr;
  QCheckBox* fast_ai_checkbox = nullptr;
  QLabel* ai_hint_label = nullptr;
  QPushButton* install_model_btn = nullptr;
  ModelInstaller* model_installer_ = nullptr;
  QString installing_into_;
  QPushButton* process_btn = nullptr;
  QPushButton* stop_btn = nullptr;
  QListWidget* input_files_list = nullptr;
  bool run_active_ = false;  // from a run's start until its end is shown
  int run_count_ = 0;        // runs started, a review's finding and writing runs each counted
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
