#include "gui/summary_text.h"

#include <QStringList>
#include <string_view>

#include "gui/qt_text.h"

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
  };
  for (const auto& [key, label] : kLabels) {
    if (key == kind) return QString::fromUtf8(label);
  }
  return utf8_to_qstring(kind);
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
  for (const std::string& warning : summary.warnings)
    line += "\n  警告：" + utf8_to_qstring(warning);
  return line;
}

}  // namespace velmora::gui
