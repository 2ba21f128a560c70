// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include "common/logger.h"
#include "gui/qt_text.h"

namespace velmora::gui {

// Loads Qt's own Chinese texts, trying the program's folder before Qt's, and installs the first
// catalogue that loads. If neither folder has one, it logs a warning and returns false, and Qt's
// texts stay in English.
bool install_qt_translations(QCoreApplication& app) {
  // The window is Chinese whatever the system's language, so Qt's texts are too.
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  const QStringList folders{QCoreApplication::applicationDirPath() + "/translations",
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  // Owned by `app`, since installing a translator does not transfer ownership and it must outlive
  // this call.
  auto* translator = new QTranslator(&app);
  for (const QString& folder : folders) {
    if (translator->load(chinese, "qtbase", "_", folder)) {
      QCoreApplication::installTranslator(translator);
      return true;
    }
  }
  delete translator;
  logger().warning("Qt's Chinese translations (qtbase_zh_CN.qm) were not found in " +
                   to_utf8(folders.join(", ")) + "; Qt's own texts stay in English");
  return false;
}

}  // namespace velmora::gui
