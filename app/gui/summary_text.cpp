// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/summary_text.h"

#include <QFile>
#include <QStringList>
#include <filesystem>
#include <string_view>

#include "documents/docx/leak_report_text.h"
#include "gui/qt_text.h"
#include "gui/user_message.h"

namespace velmora::gui {
namespace {

// The kinds as the window names them; a kind without a name here is shown as the engine names it.
QString kind_label(std::string_view kind) {
  static const std::pair<std::string_view, const char*> kLabels[] = {
      {"name", "人名"},
      {"organization", "机构名"},
      {"company", "公司名"},
      {"government", "政府机构名"},
      {MaskCounts::kWordTable, "敏感词"},
      {"email", "电子邮箱"},
      {"phone", "手机号"},
      {"bank_card", "银行卡号"},
      {"identity_card", "身份证号"},
      {"passport", "护照号"},
      {"court", "法院名称"},
      {"case_id", "案号"},
      {"mac_address", "MAC 地址"},
      {"address", "地址"},
      {"company_id", "统一社会信用代码"},
      {"manual", "手动遮蔽"},
  };
  for (const auto& [key, label] : kLabels) {
    if (key == kind) return QString::fromUtf8(label);
  }
  return utf8_to_qstring(kind);
}

// Whether a plain-text output holds nothing but blanks (or is missing). A .docx output is a package
// whose text is not looked into here.
bool holds_no_text(const std::filesystem::path& output) {
  if (output.extension() != ".txt") return false;
  QFile file(path_to_qstring(output));
  if (!file.open(QIODevice::ReadOnly)) return true;
  // Any text at all shows within the first block; a blank start of a long file is no concern.
  constexpr qint64 kLook = 1 << 20;
  const QByteArray start = file.read(kLook);
  return QString::fromUtf8(start).trimmed().isEmpty() && file.size() <= kLook;
}

}  // namespace

QString summary_line(const FileSummary& summary) {
  QStringList parts;
  for (const auto& [kind, n] : summary.counts.entries()) {
    if (n) parts << kind_label(kind) + " " + QString::number(n);
  }
  const QString counts = parts.isEmpty() ? QString("未发现需要遮蔽的内容") : parts.join("，");
  QString line = path_to_qstring(summary.input.filename()) + " → " +
                 path_to_qstring(summary.output.filename()) + "：" + counts;
  // What may have been left unmasked is what the user most needs to see.
  for (const std::string& warning : summary.warnings) {
    const auto leak = docx_leak_report_chinese(warning);
    line += "\n  " + (leak ? utf8_to_qstring(*leak) : user_warning(utf8_to_qstring(warning)));
  }
  if (holds_no_text(summary.output)) line += QString("\n  ") + kNoTextWarning;
  return line;
}

SummaryParts split_summary_line(const QString& line) {
  SummaryParts parts;
  const QStringList lines = line.split('\n');
  parts.file_line = lines.value(0);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString warning = lines[i].trimmed();
    parts.no_text = parts.no_text || warning == kNoTextWarning;
    parts.warnings << warning;
  }
  return parts;
}

}  // namespace velmora::gui
