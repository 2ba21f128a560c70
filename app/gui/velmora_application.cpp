#include "gui/velmora_application.h"

#include "gui/exception_hook.h"

namespace velmora::gui {

VelmoraApplication::VelmoraApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool VelmoraApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    exception_hook(std::current_exception());
    return false;
  }
}

}  // namespace velmora::gui
