// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QFileSystemWatcher;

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

// One window per configuration folder (that is, per user): two windows would each save their own
// word table and whitelist over the other's. The window holds a lock file in the folder; a second
// start finds it held, asks the running window to come forward by writing a request file there
// that the window watches (Qt Core only: the Windows build has no network module), and ends.
class SingleWindowLock : public QObject {
  Q_OBJECT

 public:
  explicit SingleWindowLock(const QString& config_dir, QObject* parent = nullptr);
  ~SingleWindowLock() override;

  // True when this process now holds the folder's window, or when no lock can be made there at
  // all (a folder that cannot be written: the window reports that itself). False when a running
  // process holds it; that process has then been asked to come forward.
  bool acquire();

 Q_SIGNALS:
  // A second start asked for this window.
  void activation_requested();

 private:
  void watch_requests();

  QString config_dir_;
  QString request_file_;
  std::unique_ptr<QLockFile> lock_;
  QFileSystemWatcher* watcher_ = nullptr;
};

// The text the second start shows.
inline constexpr const char* kAlreadyRunning = "程序已在运行";

}  // namespace velmora::gui
