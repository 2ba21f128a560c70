// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/ai_status.h"

#include "ai/entity.h"
#include "ai/runtime_dll_setup.h"

namespace velmora::gui {

AiStatus ai_status(const EntityRecognizer* recognizer) {
  const bool loaded = recognizer && recognizer->enabled();
  if (loaded && !recognizer->masks_nothing()) {
    return {true, "AI 增强模式: 已启用 (能够智能识别人名、机构名)", "#27ae60", {}};
  }
  if (loaded) {
    // Loaded, and the log has said so; the clerk must not take that for names being masked.
    return {false,
            "AI 增强模式: 模型已加载，但不起作用 (模型的标签中没有人名、机构名、公司名、政府机关，"
            "不会遮蔽任何名称)",
            "#e67e22",
            "注意：人名、公司名、机构名不会被遮蔽。请换用标签中含有 name、organization、"
            "company 或 government 的模型，或为模型的标签指定对应的类别后重新安装。"};
  }
  // Only a packaged Windows build can lack it; the recognizer then did not even try its model.
  if (!_missing_vc_runtime().empty()) {
    return {false, "AI 增强模式: 未启用（缺少 Microsoft Visual C++ 运行库）", "#e74c3c",
            "注意：人名、公司名、机构名不会被遮蔽。AI 识别需要 Microsoft Visual C++ 2015-2022 "
            "运行库（x64）。请从微软网站下载安装 vc_redist.x64.exe "
            "（https://aka.ms/vs/17/release/vc_redist.x64.exe），然后重新启动本程序。"};
  }
  QString hint;
  if (recognizer && !recognizer->load_problem().empty()) {
    hint = "找到了模型文件，但未能加载（原因见“运行日志”）。";
  }
  hint +=
      "注意：没有可用的 AI 模型，人名、公司名、机构名不会被遮蔽；只遮蔽敏感词表中的词和固定格式"
      "的信息（手机号、身份证号、银行卡号等）。可点击“安装模型…”安装模型。";
  return {false, "AI 增强模式: 未启用 (请运行 tools/download_model 下载模型)", "#e74c3c", hint};
}

QString no_names_note(const EntityRecognizer* recognizer) {
  if (ai_status(recognizer).masks_names) return {};
  return "注意：没有可用的 AI 模型，人名、公司名、机构名未被遮蔽。";
}

}  // namespace velmora::gui
