// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/user_message.h"

#include <QRegularExpression>

namespace velmora::gui {
namespace {

// Translates English engine and system messages into Chinese text for the window by looking for
// known fragments. Failures go through a table of fixed markers, while warnings go through regular
// expressions whose captures carry page numbers, counts and names into the translation. Both fall
// back to the original text, so a message that matches nothing is still shown.
struct Known {
  const char* marker;  // a part of the engine's (or the system's) message
  const char* text;
};

// Checked in order: the first marker found decides.
constexpr Known kFailures[] = {
    {"protected by a password",
     "该 PDF 设置了密码，无法读取。请先去除密码（或另存为不设密码的 PDF）后再处理。"},
    {"不支持的文件类型: .doc",
     "不支持旧版 Word 文档（.doc）。请在 Word 中打开，另存为 .docx 后再处理。"},
    {"not a zip archive",
     "该文件不是有效的 Word 文档（.docx）：可能已损坏，或设置了打开密码，或是改了扩展名的旧版 "
     ".doc 文件。请在 Word 中打开，另存为不设密码的 .docx 后再处理。"},
    {"not a Word document",
     "该文件不是有效的 Word 文档（.docx），可能已损坏或设置了打开密码。请在 Word 中打开，另存为不设"
     "密码的 .docx 后再处理。"},
    {"not a readable PDF", "该 PDF 已损坏或不完整，无法读取。请换用完整的文件后再处理。"},
    {"page tree is damaged", "该 PDF 已损坏，找不到任何页面。请换用完整的文件后再处理。"},
    {"does not exist",
     "文件已不存在：选择之后它可能被移动、改名或删除了。请重新选择文件后再处理。"},
    {"No such file or directory",
     "文件已不存在：选择之后它可能被移动、改名或删除了。请重新选择文件后再处理。"},
    {"No space left on device",
     "磁盘空间已满，文件没有写完（未完成的文件已删除）。请清理输出目录所在的磁盘，或换一个输出目录"
     "后"
     "重试。"},
    {"Disk quota exceeded",
     "磁盘配额已用完，文件没有写完（未完成的文件已删除）。请清理空间，或换一个输出目录后重试。"},
    {"File name too long", "文件名太长，无法写出。请把输入文件改成较短的名字后重试。"},
    {"cannot create the output directory", "无法创建输出目录。请选择其他输出目录后重试。"},
    {"Permission denied",
     "没有权限写入输出目录或读取该文件。请选择其他输出目录，或检查文件的权限后重试。"},
    {"Read-only file system", "输出目录所在的磁盘是只读的。请选择其他输出目录后重试。"},
};

}  // namespace

// Matching is by case-sensitive substring, so a marker must stay identical to the wording of the
// message it stands for.
QString user_message(const QString& message) {
  for (const Known& known : kFailures) {
    if (!message.contains(QString::fromUtf8(known.marker))) continue;
    // The file the engine named, so that a batch's failure says which document it was.
    static const QRegularExpression kQuotedName("'([^']+)'");
    // Only the first single-quoted text is taken as the file; without one the sentence stands
    // alone.
    const QRegularExpressionMatch name = kQuotedName.match(message);
    const QString text = QString::fromUtf8(known.text);
    if (!name.hasMatch()) return text;
    // Cuts at both separators, so '/in/a.pdf' and 'C:\in\a.pdf' both become a.pdf.
    const QString file = name.captured(1).section('/', -1).section('\\', -1);
    return QString("“%1”：").arg(file) + text;
  }
  return message;
}

// Patterns are tried in turn and the first match returns. Each result starts with the same warning
// prefix, also when nothing matched.
QString user_warning(const QString& warning) {
  static const QRegularExpression kNoTextPages(
      "pages? ([0-9, -]+) of .* ha(?:s|ve) no text to read");
  static const QRegularExpression kUnmasked("(\\d+) items? in (.+) (?:was|were) not masked");
  static const QRegularExpression kUnread(": (.+) could not be read to check for unmasked text");
  static const QRegularExpression kReplaced(
      "^(.+): bytes that cannot be read as (.+) were written as the replacement character "
      "U\\+FFFD, "
      "first in line (\\d+)");
  // "pages 2-4 of a.pdf have no text to read" captures "2-4", which is shown as it stands.
  if (const auto m = kNoTextPages.match(warning); m.hasMatch()) {
    return QString(
               "警告：第 %1 页没有可读的文字（可能是扫描的图片），这些页不在输出中，其中的内容"
               "未经检查。")
        .arg(m.captured(1));
  }
  if (const auto m = kUnmasked.match(warning); m.hasMatch()) {
    // The captures swap places because the Chinese sentence names the location before the count:
    // "3 items in headers were not masked" fills %1 with "headers" and %2 with "3".
    return QString("警告：%1 中有 %2 处内容未被遮蔽；勾选“彻底模式”后再处理可一并遮蔽。")
        .arg(m.captured(2), m.captured(1));
  }
  if (const auto m = kUnread.match(warning); m.hasMatch()) {
    return QString("警告：%1 无法读取，未能检查其中是否有未遮蔽的内容。").arg(m.captured(1));
  }
  if (const auto m = kReplaced.match(warning); m.hasMatch()) {
    return QString(
               "警告：%1 中有无法按 %2 读取的字节（第一处在第 %3 行），已写成替换字符“�”；"
               "这些字节的内容未经检查。")
        .arg(m.captured(1), m.captured(2), m.captured(3));
  }
  // The original warning is appended because this sentence carries none of its details.
  if (warning.contains("may be unmasked")) {
    return "警告：AI 识别有部分失败，其中的人名、机构名可能未被遮蔽（详见运行日志）。" + warning;
  }
  return "警告：" + warning;
}

}  // namespace velmora::gui
