#pragma once

#include <QApplication>

namespace velmora::gui {

// The Qt application with the uncaught-failure hook at the point where Qt dispatches events: a
// failure that escapes an event handler is reported through `exception_hook` and the event loop
// goes on.
class VelmoraApplication : public QApplication {
  Q_OBJECT

 public:
  VelmoraApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace velmora::gui
