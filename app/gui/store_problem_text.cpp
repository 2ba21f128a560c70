// SPDX-License-Identifier: AGPL-3.0-or-later
#include "gui/store_problem_text.h"

#include <QStringList>

#include "gui/qt_text.h"

namespace velmora::gui {

// Turns the problems met while loading the word lists into text for the window. The file name
// alone decides the wording: whitelist.json gets the whitelist sentences, and any other name gets
// those of the word table.
bool is_whitelist_problem(const StoreProblem& problem) {
  return problem.file.filename() == "whitelist.json";
}

QString store_problem_text(const StoreProblem& problem) {
  const bool whitelist = is_whitelist_problem(problem);
  QString text = whitelist ? QString(
                                 "白名单文件 %1 无法读取，本次已按空白名单载入：自定义白名单"
                                 "现在是空的，其中的词汇不会被保留。")
                                 .arg(path_to_qstring(problem.file))
                           : QString(
                                 "敏感词表文件 %1 无法读取，本次已按空表载入：敏感词表现在"
                                 "是空的，处理时不会替换其中的任何词。")
                                 .arg(path_to_qstring(problem.file));
  // An empty path means no copy of the damaged file was kept, so the text says so instead of
  // naming one.
  if (problem.kept_aside.empty()) {
    text += "损坏的文件未能另存。";
  } else {
    text += QString("损坏的文件已另存为 %1。").arg(path_to_qstring(problem.kept_aside));
  }
  text += whitelist ? "请检查该文件，或在“白名单设置”中重新添加词汇。"
                    : "请检查该文件，或在“敏感词设置”中重新填写并保存。";
  return text;
}

// Paragraphs keep the order of the problems; joining an empty list gives an empty string.
QString store_problems_text(const std::vector<StoreProblem>& problems) {
  QStringList paragraphs;
  for (const StoreProblem& problem : problems) paragraphs << store_problem_text(problem);
  return paragraphs.join("\n");
}

}  // namespace velmora::gui
