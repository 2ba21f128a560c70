// Entry point: the start-up order of the program.
#include <exception>

#include "ai/ai_ner.h"
#include "common/logger.h"
#include "gui/exception_hook.h"
#include "gui/main_window.h"
#include "gui/qt_translations.h"
#include "gui/velmora_application.h"

int main(int argc, char** argv) {
  velmora::redirect_error_stream();
  velmora::setup_logger();
  velmora::initialize_ai_runtime();
  velmora::gui::install_terminate_handler();
  try {
    velmora::gui::VelmoraApplication app(argc, argv);
    velmora::gui::install_qt_translations(app);
    velmora::gui::MainWindow window;
    window.show();
    return app.exec();
  } catch (...) {
    // Escaped before the event loop ran (or from the loop's own machinery): nothing is usable.
    velmora::gui::exception_hook(std::current_exception());
    return 1;
  }
}
