// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QString>

namespace velmora::gui {

// A one-line label that never asks its layout for the width of its text: what does not fit is
// elided in the middle (a path keeps its root and its last folder), and the whole text is then its
// tool tip. text() stays the whole text.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  // The text as it is drawn at the label's current width.
  QString shown_text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void update_tool_tip();
};

}  // namespace velmora::gui
