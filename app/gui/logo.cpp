// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/logo.h"

#include <QLabel>
#include <QPixmap>
#include <system_error>

#include "common/logger.h"
#include "gui/qt_text.h"

namespace velmora::gui {

void show_logo(QLabel& label, const std::filesystem::path& logo_path) {
  std::error_code ec;
  if (!std::filesystem::exists(logo_path, ec)) {
    label.setText("Logo Not Found");
    logger().warning("Logo not found at: " + to_utf8(path_to_qstring(logo_path)));
    return;
  }
  const QPixmap pixmap(path_to_qstring(logo_path));
  if (pixmap.isNull()) {
    label.setText("Logo Load Error");
    return;
  }
  // Scaled in device pixels: a 90 x 90 pixmap drawn on a 200 % screen would be enlarged again, and
  // blurred, by the paint engine.
  const qreal ratio = label.devicePixelRatioF();
  QPixmap scaled =
      pixmap.scaled(QSize(90, 90) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  label.setPixmap(scaled);
}

}  // namespace velmora::gui
