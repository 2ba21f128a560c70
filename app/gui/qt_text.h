// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The one place where engine text (UTF-32, UTF-8 at the edges) and paths meet QString.

#include <QFile>
#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::gui {

inline QString to_qstring(std::u32string_view text) {
  return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString utf8_to_qstring(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline std::u32string to_u32(const QString& text) { return text.toStdU32String(); }

inline std::string to_utf8(const QString& text) { return text.toStdString(); }

// A path text as the file dialogs return it, for the engine.
inline std::filesystem::path to_path(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  const QByteArray native = QFile::encodeName(path);
  return std::filesystem::path(std::string(native.constData(), native.size()));
#endif
}

inline QString path_to_qstring(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.wstring());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
#endif
}

}  // namespace velmora::gui
