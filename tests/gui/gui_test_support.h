#pragma once

// Shared helpers of the window's tests: a temporary home for every test program, finding widgets
// by object name, and answering the modal boxes and file dialogs that a slot opens.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string_view>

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

// The child of `root` with this object name and type; fails the test (QVERIFY) when absent.
template <typename T>
T* find(QWidget* root, const char* name) {
  T* widget = root->findChild<T*>(name);
  if (!widget) qWarning("no widget named %s", name);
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
  QStringList buttons;
  QString default_button;
  bool parent_is_window = false;
};

// Once a modal widget is showing, runs `action` on it (from the event loop the modal widget
// runs). `action` must close it, or return false to wait for the next modal widget (one of
// another kind may open over the expected one).
void on_next_modal(std::function<bool(QWidget*)> action);

// Records the next message box into `record` and clicks its button labelled `button` (or its only
// button when `button` is empty). `expected_parent` is compared with the box's parent.
void answer_next_box(BoxRecord& record, const QString& button = {},
                     QWidget* expected_parent = nullptr);

// Answers the next file dialog: chooses `paths` (files, or one directory), or cancels when empty.
void answer_next_file_dialog(const QStringList& paths, QString* caption = nullptr,
                             QStringList* name_filters = nullptr);

}  // namespace velmora::gui::test

// A main for one Qt Test class, run on a VelmoraApplication in a temporary home.
#define VELMORA_GUI_TEST_MAIN(TestClass)                \
  int main(int argc, char** argv) {                     \
    velmora::gui::test::use_temporary_home();           \
    int result = 0;                                     \
    {                                                   \
      velmora::gui::VelmoraApplication app(argc, argv); \
      TestClass tc;                                     \
      result = QTest::qExec(&tc, argc, argv);           \
    }                                                   \
    velmora::gui::test::remove_temporary_home();        \
    return result;                                      \
  }
