// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

class QCoreApplication;

namespace velmora::gui {

// Loads Qt's own Chinese texts (file dialogs, "Show Details...", OK/Cancel) into `app`, from
// Qt's translations folder or a "translations" folder beside the executable (the Windows
// package). Returns false, with a WARNING, when none is found; the window then shows Qt's English
// texts.
bool install_qt_translations(QCoreApplication& app);

}  // namespace velmora::gui
