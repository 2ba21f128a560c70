// SPDX-License-Identifier: AGPL-3.0-or-later
// Entry point: the start-up order of the program.
#include <QMessageBox>
#include <exception>
#include <filesystem>

#include "ai/ai_ner.h"
#include "common/directories.h"
#include "common/logger.h"
#include "gui/chinese_font.h"
#include "gui/exception_hook.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/qt_translations.h"
#include "gui/velmora_application.h"

namespace {

// The configuration folder for the window's lock, or an empty text when it cannot be made (the
// window's own construction then reports that).
QString lock_folder() {
  try {
    const std::filesystem::path dir = velmora::config_dir_for(velmora::current_platform());
    velmora::create_private_directories(dir);
    return velmora::gui::path_to_qstring(dir);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

int main(int argc, char** argv) {
  velmora::redirect_error_stream();
  velmora::setup_logger();
  velmora::initialize_ai_runtime();
  velmora::gui::install_terminate_handler();
  try {
    velmora::gui::VelmoraApplication app(argc, argv);
    velmora::gui::install_qt_translations(app);
    velmora::gui::use_shipped_chinese_font_if_needed(app);
    const QString folder = lock_folder();
    velmora::gui::SingleWindowLock single_window(folder);
    if (!folder.isEmpty() && !single_window.acquire()) {
      velmora::logger().info("Another window is running on this configuration; brought it forward");
      QMessageBox::information(nullptr, QStringLiteral("Velmora"),
                               QString::fromUtf8(velmora::gui::kAlreadyRunning));
      return 0;
    }
    velmora::gui::MainWindow window;
    QObject::connect(
        &single_window, &velmora::gui::SingleWindowLock::activation_requested, &window, [&window] {
          window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
          window.show();
          window.raise();
          window.activateWindow();
        });
    window.show();
    return app.exec();
  } catch (...) {
    // Escaped before the event loop ran (or from the loop's own machinery): nothing is usable.
    velmora::gui::exception_hook(std::current_exception());
    return 1;
  }
}
