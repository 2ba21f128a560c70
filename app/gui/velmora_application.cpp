// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/velmora_application.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>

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

SingleWindowLock::SingleWindowLock(const QString& config_dir, QObject* parent)
    : QObject(parent),
      config_dir_(config_dir),
      request_file_(QDir(config_dir).filePath(QStringLiteral("velmora.show"))) {}

SingleWindowLock::~SingleWindowLock() = default;

bool SingleWindowLock::acquire() {
  lock_ = std::make_unique<QLockFile>(QDir(config_dir_).filePath(QStringLiteral("velmora.lock")));
  // Never stale by age: a window may stay open for weeks. A lock whose process is gone is taken
  // over by QLockFile itself.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) {
    watch_requests();
    return true;
  }
  if (lock_->error() != QLockFile::LockFailedError) return true;  // no lock possible here
  QFile request(request_file_);
  if (request.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    request.write(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8());
  }
  return false;
}

void SingleWindowLock::watch_requests() {
  QFile request(request_file_);
  if (!request.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;  // not brought forward
  request.close();
  watcher_ = new QFileSystemWatcher(QStringList{request_file_}, this);
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString& file) {
    // A writer that replaced the file ends the watch on the old one.
    if (!watcher_->files().contains(file) && QFile::exists(file)) watcher_->addPath(file);
    if (QFile(file).size() > 0) Q_EMIT activation_requested();
  });
}

}  // namespace velmora::gui
