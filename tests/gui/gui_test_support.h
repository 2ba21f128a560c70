// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Shared helpers of the window's tests: a temporary home for every test program, finding widgets
// by object name, and answering the modal boxes and file dialogs that a slot opens.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/logger.h"
#include "gui/velmora_application.h"

namespace velmora::gui::test {

// The temporary directory that HOME, APPDATA and LOCALAPPDATA point at.
const std::filesystem::path& test_home();
// Sets HOME, APPDATA and LOCALAPPDATA to a fresh temporary directory.
void use_temporary_home();
// Removes the temporary home.
void remove_temporary_home();

// The configuration directory the window reads and writes under the temporary home.
std::filesystem::path config_dir();
// A fresh empty directory under the temporary home.
std::filesystem::path make_temp_dir(std::string_view name);
void write_file(const std::filesystem::path& file, std::string_view bytes);
std::string read_file(const std::filesystem::path& file);
QString qpath(const std::filesystem::path& path);

// The child of `root` with this object name and type; ends the test program with a message naming
// the widget when there is none (a null pointer would only crash it later, without a word).
template <typename T>
T* find(QWidget* root, const char* name) {
  T* widget = root->findChild<T*>(name);
  if (!widget) qFatal("no widget named %s of the expected type", name);
  return widget;
}

// Types `text` into `widget` key by key; unlike QTest::keyClicks it takes any character.
void type_text(QWidget* widget, const QString& text);

// What a message box showed.
struct BoxRecord {
  bool seen = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;                   // in the box's layout order, Qt's details button aside
  QList<QMessageBox::ButtonRole> roles;  // the role of each of `buttons`
  QString detailed_text;
  QStringList list_items;  // the items of a list shown in the box (the completion box's files)
  QString details_button;  // the text of Qt's own details button, if it has one
  QString default_button;
  bool has_escape_button = false;
  bool parent_is_window = false;
};

// How long an answer waits for its modal widget, and how long the watchdog lets a modal widget
// stand unanswered before it fails the test and closes it.
inline constexpr int kModalTimeoutMs = 15000;

// Once a modal widget is showing, runs `action` on it (from the event loop the modal widget
// runs). `action` must close it, or return false to wait for the next modal widget (one of
// another kind may open over the expected one). The answer is dropped when no fitting widget
// shows within kModalTimeoutMs, or at the next cancel_modal_answers().
void on_next_modal(std::function<bool(QWidget*)> action);

// Drops every answer still waiting for its modal widget. Each test's cleanup() calls it, so that
// an answer left over by a failed test (it may hold references into that test's stack) can never
// fire in the next one.
void cancel_modal_answers();

// Starts a timer that fails the current test and closes any modal widget left standing for
// kModalTimeoutMs: an unexpected box would otherwise block its test until the test runner's own
// timeout. Called by VELMORA_GUI_TEST_MAIN.
void start_modal_watchdog();

// Records the next message box into `record` and clicks its button labelled `button` (or its only
// button when `button` is empty). `expected_parent` is compared with the box's parent.
void answer_next_box(BoxRecord& record, const QString& button = {},
                     QWidget* expected_parent = nullptr);

// Answers the next file dialog: chooses `paths` (files of one directory, or one directory), or
// cancels when empty. Records the dialog's caption, name filters and the directory it opened in.
void answer_next_file_dialog(const QStringList& paths, QString* caption = nullptr,
                             QStringList* name_filters = nullptr, QString* start_dir = nullptr);

// A log handler that holds the thread logging a record which contains a marker, until a condition
// holds: a test can thus act while a run is surely at a known point. Armed for one record at a
// time; it waits at most kGateTimeoutMs, so a test that never opens it only runs slower. While it
// holds a thread, every other thread that logs waits too (each handler has one lock).
class LogGate : public velmora::LogHandler {
 public:
  static constexpr int kGateTimeoutMs = 20000;

  // The gate attached to the process's logger (handlers stay attached for good).
  static LogGate& instance();

  // Holds the next record containing `marker` until `open()` returns true.
  void arm(std::string marker, std::function<bool()> open);
  // True once the armed record was reached.
  bool reached() const { return reached_.load(); }

 protected:
  void emit(const velmora::LogRecord& record, const std::string& formatted) override;

 private:
  std::mutex arm_mutex_;
  std::string marker_;
  std::function<bool()> open_;
  std::atomic<bool> reached_{false};
};

}  // namespace velmora::gui::test

// A main for one Qt Test class, run on a VelmoraApplication in a temporary home.
#define VELMORA_GUI_TEST_MAIN(TestClass)                \
  int main(int argc, char** argv) {                     \
    velmora::gui::test::use_temporary_home();           \
    int result = 0;                                     \
    {                                                   \
      velmora::gui::VelmoraApplication app(argc, argv); \
      velmora::gui::test::start_modal_watchdog();       \
      TestClass tc;                                     \
      result = QTest::qExec(&tc, argc, argv);           \
    }                                                   \
    velmora::gui::test::remove_temporary_home();        \
    return result;                                      \
  }
