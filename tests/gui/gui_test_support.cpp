// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "gui/qt_text.h"

namespace velmora::gui::test {
namespace fs = std::filesystem;
namespace {

// Gives a test program its own home directory and answers modal windows from timers, since the
// slot that opens one is blocked until it closes. use_temporary_home() stores the path that the
// other path helpers build on, so it has to run first. answer_next_box() and
// answer_next_file_dialog() pass an action to on_next_modal(), which polls for the active modal
// widget; they must be called before the click that opens it. The watchdog polls separately and
// closes what nobody answered. LogGate instead blocks whichever thread logs the armed marker.
fs::path& home_storage() {
  static fs::path home;
  return home;
}

}  // namespace

const fs::path& test_home() { return home_storage(); }

// Runs before the application object exists, so that paths looked up from then on lie under the
// new home. The two random numbers keep test programs running side by side apart.
void use_temporary_home() {
  std::random_device random;
  fs::path home = fs::temp_directory_path() /
                  ("velmora-gui-test-" + std::to_string(random()) + "-" + std::to_string(random()));
  fs::create_directories(home);
  home_storage() = home;
  setenv("HOME", home.c_str(), 1);
  setenv("APPDATA", (home / "AppData" / "Roaming").c_str(), 1);
  setenv("LOCALAPPDATA", (home / "AppData" / "Local").c_str(), 1);
  // Keeps Qt from warning about a missing runtime directory on every run.
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  fs::create_directories(home / "runtime");
  // The runtime directory must be accessible to its owner alone, so replace drops any group and
  // other bits that creation left.
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

void remove_temporary_home() {
  std::error_code ec;
  fs::remove_all(home_storage(), ec);
}

fs::path config_dir() { return test_home() / ".config" / "Velmora"; }

fs::path make_temp_dir(std::string_view name) {
  // One counter serves all names: "in" followed by "out" gives in-1 and out-2, so repeated names
  // do not collide.
  static int counter = 0;
  fs::path dir = test_home() / "work" / (std::string(name) + "-" + std::to_string(++counter));
  fs::create_directories(dir);
  return dir;
}

void write_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

QString qpath(const fs::path& path) { return path_to_qstring(path); }

void type_text(QWidget* widget, const QString& text) {
  // Works by UTF-16 unit, so a character outside the basic plane is sent as two events.
  for (const QChar c : text) {
    QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

namespace {

// The answers still waiting for their modal widget.
std::vector<QPointer<QTimer>>& pending_answers() {
  // A QPointer turns null when its timer is deleted, so finished answers may stay in the list
  // until the next cancel.
  static std::vector<QPointer<QTimer>> timers;
  return timers;
}

// Closes a modal widget whatever buttons it has (the completion box has no escape button).
void force_close(QWidget* modal) {
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    // done() ends the dialog directly, whereas a QMessageBox without an escape button ignores
    // close().
    dialog->done(QDialog::Rejected);
  } else {
    modal->close();
  }
}

void fail_current_test(const char* message) {
  // qFail() needs a running test function; outside one the message can only be a warning.
  if (QTest::currentTestFunction()) {
    QTest::qFail(message, __FILE__, __LINE__);
  } else {
    qWarning("%s", message);
  }
}

}  // namespace

void on_next_modal(std::function<bool(QWidget*)> action) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  auto shared_action = std::make_shared<std::function<bool(QWidget*)>>(std::move(action));
  auto waited = std::make_shared<QElapsedTimer>();
  waited->start();
  QObject::connect(timer, &QTimer::timeout, timer, [timer, shared_action, waited] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
      // Counts from the moment the answer was queued, and is looked at only while no modal widget
      // is visible.
      if (waited->elapsed() > kModalTimeoutMs) {
        qWarning("an answer waited in vain for its modal window");
        timer->deleteLater();
        timer->stop();
      }
      return;
    }
    // Stopped before the action runs: a click in it may open another modal window, whose event
    // loop would otherwise fire this timer again inside the action.
    timer->stop();
    if ((*shared_action)(modal)) {
      // Deleted later because this code is running in the timer's own signal.
      timer->deleteLater();
    } else {
      timer->start();
    }
  });
  pending_answers().emplace_back(timer);
  timer->start();
}

void cancel_modal_answers() {
  // Deleting at once ends the timer and its connection; deleting a null pointer does nothing.
  for (const QPointer<QTimer>& timer : pending_answers()) delete timer.data();
  pending_answers().clear();
}

void start_modal_watchdog() {
  auto* watchdog = new QTimer(qApp);
  watchdog->setInterval(200);
  auto watched = std::make_shared<QPointer<QWidget>>();
  auto since = std::make_shared<QElapsedTimer>();
  QObject::connect(watchdog, &QTimer::timeout, watchdog, [watched, since] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
      *watched = nullptr;
      return;
    }
    // A different widget restarts the clock, so two boxes standing 10 seconds each do not add up
    // to the 15 second limit.
    if (watched->data() != modal) {
      *watched = modal;
      since->start();
      return;
    }
    if (since->elapsed() < kModalTimeoutMs) return;
    const QString what = modal->windowTitle();
    const QString text = qobject_cast<QMessageBox*>(modal)
                             ? qobject_cast<QMessageBox*>(modal)->text()
                             : QString(modal->metaObject()->className());
    *watched = nullptr;
    // The texts were copied and the failure is recorded before closing, because closing lets the
    // blocked slot go on and may destroy the box.
    fail_current_test(
        qPrintable("a modal window stood unanswered and was closed: " + what + ": " + text));
    force_close(modal);
  });
  watchdog->start();
}

void answer_next_box(BoxRecord& record, const QString& button, QWidget* expected_parent) {
  // The record is held by reference and must outlive the answer, or the answer must be cancelled
  // first.
  on_next_modal([&record, button, expected_parent](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    // Another kind of modal widget is left alone, and the answer keeps waiting.
    if (!box) return false;
    record.seen = true;
    record.title = box->windowTitle();
    record.text = box->text();
    record.icon = box->icon();
    record.parent_is_window = expected_parent && box->parentWidget() == expected_parent;
    record.buttons.clear();
    record.roles.clear();
    record.default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
    record.has_escape_button = box->escapeButton() != nullptr;
    record.detailed_text = box->detailedText();
    record.list_items.clear();
    if (auto* list = box->findChild<QListWidget*>()) {
      for (int i = 0; i < list->count(); ++i) record.list_items << list->item(i)->text();
    }
    record.details_button.clear();
    QAbstractButton* target = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      // Qt adds the button that shows the detailed text by itself, with a text of its own.
      if (!record.detailed_text.isEmpty() && b->text().endsWith("Details...")) {
        record.details_button = b->text();
        continue;
      }
      record.buttons << b->text();
      record.roles << box->buttonRole(b);
      // With an empty label a lone OK button is chosen, but two buttons leave no target and the
      // test fails.
      if (b->text() == button || (button.isEmpty() && box->buttons().size() == 1)) target = b;
    }
    if (!target) {
      fail_current_test(qPrintable("no button '" + button + "' in the box '" + box->text() + "'"));
      force_close(box);
      // The answer counts as used even on failure; the box is closed so that the slot behind it
      // can return.
      return true;
    }
    // Clicked last, since the click closes the box and its fields must be recorded by then.
    QTest::mouseClick(target, Qt::LeftButton);
    return true;
  });
}

LogGate& LogGate::instance() {
  static const std::shared_ptr<LogGate> gate = [] {
    auto created = std::make_shared<LogGate>();
    velmora::logger().add_handler(created);
    return created;
  }();
  return *gate;
}

void LogGate::arm(std::string marker, std::function<bool()> open) {
  std::lock_guard lock(arm_mutex_);
  marker_ = std::move(marker);
  open_ = std::move(open);
  reached_.store(false);
}

void LogGate::emit(const velmora::LogRecord&, const std::string& formatted) {
  std::function<bool()> open;
  {
    std::lock_guard lock(arm_mutex_);
    // An empty marker means the gate is not armed; without this check it would match every record.
    if (marker_.empty() || formatted.find(marker_) == std::string::npos) return;
    // Cleared under the lock, so only one record is held per arm(). The wait below runs without
    // arm_mutex_, and open() is called on the logging thread.
    marker_.clear();
    open = std::move(open_);
  }
  // Set before the wait, so a test can see that the thread is held and then make the condition
  // true.
  reached_.store(true);
  QElapsedTimer waited;
  waited.start();
  while (!open() && waited.elapsed() < kGateTimeoutMs) QThread::msleep(1);
}

void answer_next_file_dialog(const QStringList& paths, QString* caption, QStringList* name_filters,
                             QString* start_dir) {
  on_next_modal([paths, caption, name_filters, start_dir](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) return false;
    if (caption) *caption = dialog->windowTitle();
    if (start_dir) *start_dir = dialog->directory().absolutePath();
    if (name_filters) *name_filters = dialog->nameFilters();
    if (paths.isEmpty()) {
      dialog->reject();
      return true;
    }
    const QFileInfo first(paths.first());
    if (dialog->fileMode() == QFileDialog::Directory) {
      dialog->setDirectory(first.absoluteFilePath());
      // With the name field empty, accepting takes the directory just set.
      dialog->findChild<QLineEdit*>("fileNameEdit")->clear();
    } else {
      dialog->setDirectory(first.absolutePath());
      QStringList quoted;
      // Several names are quoted and joined, as in "a.txt" "b.txt"; all are taken from the first
      // path's directory.
      for (const QString& path : paths) quoted << '"' + QFileInfo(path).fileName() + '"';
      dialog->findChild<QLineEdit*>("fileNameEdit")
          ->setText(paths.size() == 1 ? first.fileName() : quoted.join(' '));
    }
    // accept() is protected in QFileDialog, but as a slot it can be invoked by name.
    QMetaObject::invokeMethod(dialog, "accept");
    return true;
  });
}

}  // namespace velmora::gui::test
