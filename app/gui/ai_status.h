// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

namespace velmora {
class EntityRecognizer;
}

namespace velmora::gui {

// What the home page says about the AI stage.
struct AiStatus {
  // Whether names are masked: a model is loaded and its labels hold a masked category.
  bool masks_names = false;
  QString label;   // "AI 增强模式: ..."
  QString colour;  // of the label
  // Said plainly when names are not masked: that they stay visible and what to do; empty when
  // they are masked.
  QString hint;
};

// The status for `recognizer` (nullptr: no recognizer component at all).
AiStatus ai_status(const EntityRecognizer* recognizer);

// The completion text's note when names were not masked; empty when they were.
QString no_names_note(const EntityRecognizer* recognizer);

}  // namespace velmora::gui
