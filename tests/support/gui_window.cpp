// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/gui_window.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <system_error>

#include "gui_test_support.h"
#include "redaction/sensitive_filter.h"

namespace velmora::gui::test {
namespace fs = std::filesystem;

// Drives the main window through its own controls: the check boxes and the browse button are
// clicked, so the same signals fire as for a user. Stored choices have to be forgotten before a
// window is opened, and boxes and files are set on a window that is already open. Removal ignores
// errors, so a missing settings file does not stop a test.
void forget_run_choices(bool words) {
  std::error_code ec;
  fs::remove(config_dir() / "settings.json", ec);
  if (words) fs::remove(config_dir() / "sensitive_words.json", ec);
}

std::unique_ptr<MainWindow> open_main_window(std::unique_ptr<SensitiveWordFilter> filter) {
  auto window = std::make_unique<MainWindow>(std::move(filter));
  window->resize(window->width(), 900);
  window->show();
  if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
  return window;
}

void set_run_choices(MainWindow& window, const RunChoices& choices) {
  const struct {
    const char* name;
    bool wanted;
  } boxes[] = {{"thorough_checkbox", choices.thorough},
               {"redacted_pdf_checkbox", choices.redacted_pdf},
               {"ocr_checkbox", choices.ocr},
               {"review_checkbox", choices.review}};
  for (const auto& box : boxes) {
    auto* check = find<QCheckBox>(&window, box.name);
    // click() toggles, so a box already in the wanted state must be left alone.
    if (check->isChecked() != box.wanted) check->click();
  }
}

void choose_input_files(MainWindow& window, const QStringList& files) {
  // Set up before the click, because click() runs directly connected slots before it returns.
  answer_next_file_dialog(files);
  find<QPushButton>(&window, "input_browse_btn")->click();
}

}  // namespace velmora::gui::test
