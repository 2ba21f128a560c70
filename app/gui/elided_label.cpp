// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/elided_label.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

namespace velmora::gui {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shown_text() const {
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

// The height of one line of text; the width is whatever the layout gives.
QSize ElidedLabel::sizeHint() const { return {0, QLabel::sizeHint().height()}; }

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  // setText() gives no notice of its own, but every new text is painted before anyone can hover
  // over it.
  update_tool_tip();
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(),
                        QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                        isEnabled(), shown_text(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  update_tool_tip();
}

void ElidedLabel::update_tool_tip() {
  const QString tip = shown_text() == text() ? QString() : text();
  if (toolTip() != tip) setToolTip(tip);
}

}  // namespace velmora::gui
