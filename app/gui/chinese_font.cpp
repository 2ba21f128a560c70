// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/chinese_font.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

#include "common/logger.h"
#include "gui/qt_text.h"

namespace velmora::gui {

// Asks Qt's font database for a Simplified Chinese family and, when it lists none, loads the font
// file beside the executable and chains it behind the application's font. Each early return leaves
// the application font as it was. The application object must exist before the call, since its
// directory and its default font are both read here.
bool use_shipped_chinese_font_if_needed(QApplication& app) {
  if (!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) return false;
  const QString file = QCoreApplication::applicationDirPath() + "/fonts/NotoSansCJK-Regular.ttc";
  if (!QFile::exists(file)) {
    logger().warning("No font for Chinese on this system and none at " + to_utf8(file) +
                     "; Chinese texts may show as empty boxes");
    return false;
  }
  const int id = QFontDatabase::addApplicationFont(file);
  // A failed load yields the id -1, for which Qt returns no families, so a damaged font file ends
  // in the warning below.
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  const QString family = families.contains("Noto Sans CJK SC") ? QStringLiteral("Noto Sans CJK SC")
                         : families.isEmpty()                  ? QString()
                                                               : families.first();
  if (family.isEmpty()) {
    logger().warning("No font for Chinese on this system, and " + to_utf8(file) +
                     " could not be loaded; Chinese texts may show as empty boxes");
    return false;
  }
  // The default font keeps the Latin letters; the shipped one follows it for the rest, also in
  // widgets that name a family of their own.
  QFont font = app.font();
  // Read before setFamilies() replaces the list, because the same name is also the key of the
  // substitution.
  const QString base = font.family();
  font.setFamilies({base, family});
  QApplication::setFont(font);
  QFont::insertSubstitution(base, family);
  logger().info("No font for Chinese on this system; the window uses the shipped " +
                to_utf8(family) + " for Chinese texts");
  return true;
}

}  // namespace velmora::gui
