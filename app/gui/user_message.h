// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

namespace velmora::gui {

// A failure as the window shows it: for the failures a user meets (a damaged or
// password-protected document, an old .doc, a file gone since it was chosen, an output folder
// that cannot be written, a full disk, a name too long) one Chinese sentence saying what
// happened and what to do; any other message unchanged. The log keeps the English message.
QString user_message(const QString& message);

// A warning about a processed file in the window's language; a warning of another kind keeps its
// text behind "警告：".
QString user_warning(const QString& warning);

}  // namespace velmora::gui
