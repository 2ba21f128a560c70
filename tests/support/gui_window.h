// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The main window as the run tests of the window set it up: the stored run choices forgotten, a
// window tall enough for every control of the home page, the choices a test asks for clicked in
// and its files chosen through "浏览...".

#include <QStringList>
#include <memory>

#include "gui/main_window.h"

namespace velmora::gui::test {

// The home page's run choices; the defaults are those of a window without settings.json.
struct RunChoices {
  bool thorough = true;
  bool redacted_pdf = false;
  bool ocr = true;
  bool review = false;
};

// Removes settings.json (and, with `words`, the word table) from the test's configuration
// directory, so that the next window starts with the default choices.
void forget_run_choices(bool words = false);

// A main window 900 pixels tall, shown and exposed (null when it could not be exposed); built with
// `filter` when one is given (a test's recognizer), else with the filter it builds itself.
std::unique_ptr<MainWindow> open_main_window(std::unique_ptr<SensitiveWordFilter> filter = nullptr);

// Clicks the run choices' boxes whose state differs from `choices`.
void set_run_choices(MainWindow& window, const RunChoices& choices);

// Chooses `files` through the home page's "浏览...".
void choose_input_files(MainWindow& window, const QStringList& files);

}  // namespace velmora::gui::test
