// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/leak_report_text.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace velmora {
namespace {

// Writes the findings about unmasked, unread, removed and unreadable content as English warning
// lines, and turns such a line back into Chinese by parsing its text. docx_leak_report builds the
// lines from the constants below. docx_leak_report_chinese cuts off the file name and gives the
// rest to chinese_body, which matches the same constants and has chinese_list translate the
// places. Both directions also spell out small words such as " item", " in " and " was", so a
// change of wording must be made on both sides, or the line yields nullopt.
std::string items_text(std::size_t items) {
  return std::to_string(items) + (items == 1 ? " item" : " items");
}

// The two masking endings leave out the verb, which depends on the item count: the writer puts "
// was" or " were" before them and chinese_body rebuilds the same ending.
constexpr std::string_view kThoroughHint = " not masked; turn on thorough mode to mask them";
constexpr std::string_view kThoroughLeaves = " not masked; Velmora leaves these places as they are";
constexpr std::string_view kUnread = " in places Velmora does not read";
constexpr std::string_view kRemoved = "removed ";
constexpr std::string_view kUnreadable = " could not be read to check for unmasked text";
constexpr std::string_view kObject = "the embedded object '";
constexpr std::string_view kPictureKept = " (its picture kept)";

// The phrases a list of places or removals is made of, English and Chinese, longest first so
// that "the document variables and attached template" is not read as two.
std::vector<std::pair<std::string, std::string>> phrases() {
  std::vector<std::pair<std::string, std::string>> out = {
      {"the zip comments", "压缩包注释"},
      {"the zip comment", "压缩包注释"},
  };
  // Relies on the enum's values running from 0 to kEmbedded without gaps; a place numbered above
  // kEmbedded would get no phrase here.
  for (int p = 0; p <= static_cast<int>(DocxPlace::kEmbedded); ++p) {
    const auto place = static_cast<DocxPlace>(p);
    out.emplace_back(std::string(docx_place_name(place)), std::string(docx_place_chinese(place)));
  }
  // Phrases of equal length may come out in either order: two different ones cannot both start the
  // same text.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return out;
}

// "A, B and C" of known phrases (and embedded objects) as "A、B、C"; none when a piece is not
// one of them.
std::optional<std::string> chinese_list(std::string_view list) {
  // Built and sorted once, on the first call.
  static const auto kPhrases = phrases();
  std::vector<std::string> items;
  while (!list.empty()) {
    std::optional<std::string> item;
    for (const auto& [english, chinese] : kPhrases) {
      if (list.starts_with(english)) {
        item = chinese;
        list.remove_prefix(english.size());
        break;
      }
    }
    if (!item && list.starts_with(kObject)) {
      const std::size_t end = list.find('\'', kObject.size());
      if (end == std::string_view::npos) return std::nullopt;
      item = "嵌入对象“" + std::string(list.substr(kObject.size(), end - kObject.size())) + "”";
      list.remove_prefix(end + 1);
      if (list.starts_with(kPictureKept)) {
        *item += "（保留其显示的图片）";
        list.remove_prefix(kPictureKept.size());
      }
    }
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
    // Separators are looked for only after a whole phrase has been consumed, so an " and " inside
    // a phrase does not split it.
    if (list.starts_with(", ")) {
      list.remove_prefix(2);
    } else if (list.starts_with(" and ")) {
      list.remove_prefix(5);
    } else if (!list.empty()) {
      return std::nullopt;
    }
  }
  if (items.empty()) return std::nullopt;
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : "、") + item;
  return out;
}

// "N item(s) in " at the start of `body`: N, with `body` moved past it.
std::optional<std::size_t> leading_items(std::string_view& body) {
  std::size_t digits = 0;
  while (digits < body.size() && std::isdigit(static_cast<unsigned char>(body[digits]))) ++digits;
  // Eighteen digits stay below 10^18, which fits 64 bits, so std::stoull cannot throw.
  if (digits == 0 || digits > 18) return std::nullopt;
  const std::size_t count = std::stoull(std::string(body.substr(0, digits)));
  std::string_view rest = body.substr(digits);
  const std::string_view unit = count == 1 ? " item" : " items";
  if (!rest.starts_with(unit)) return std::nullopt;
  // The " in " stays in `body`, because kUnread itself begins with it: "12 items in places" leaves
  // " in places". On failure `body` is not changed.
  body = rest.substr(unit.size());
  return count;
}

std::optional<std::string> chinese_body(std::string_view body) {
  if (body.starts_with(kRemoved)) {
    const auto list = chinese_list(body.substr(kRemoved.size()));
    if (list) return "警告：已删除" + *list + "。";
    return std::nullopt;
  }
  if (body.ends_with(kUnreadable)) {
    // Part names are not in the phrase table, so their English list is carried over as it stands.
    std::string parts(body.substr(0, body.size() - kUnreadable.size()));
    return "警告：" + parts + " 无法读取，未能检查其中是否有未遮蔽的内容。";
  }
  std::string_view rest = body;
  const auto items = leading_items(rest);
  if (!items) return std::nullopt;
  const std::string count = std::to_string(*items);
  if (rest == kUnread) {
    return "警告：有 " + count + " 处内容位于 Velmora 不读取的位置，未经检查，可能未被遮蔽。";
  }
  if (!rest.starts_with(" in ")) return std::nullopt;
  rest.remove_prefix(4);
  // With "3 items in A and B were not masked; ...", the ending sought starts at " were", and "A
  // and B" is left for chinese_list.
  const std::string_view verb = *items == 1 ? " was" : " were";
  for (const std::string_view tail : {kThoroughHint, kThoroughLeaves}) {
    const std::string ending = std::string(verb) + std::string(tail);
    if (!rest.ends_with(ending)) continue;
    const auto places = chinese_list(rest.substr(0, rest.size() - ending.size()));
    if (!places) return std::nullopt;
    return "警告：" + *places + "中有 " + count + " 处内容未被遮蔽；" +
           (tail == kThoroughHint ? "勾选“彻底模式”后再处理可一并遮蔽。"
                                  : "彻底模式也不改动这些位置，请自行检查。");
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> docx_leak_report(const DocxLeaks& leaks, std::string_view file) {
  std::vector<std::string> lines;
  const std::string head = std::string(file) + ": ";
  if (!leaks.places.empty()) {
    std::size_t items = 0;
    std::vector<std::string> places;
    for (const auto& [place, count] : leaks.places) {
      items += count;
      places.emplace_back(docx_place_name(place));
    }
    // The verb agrees with the total of items, not with the number of places; chinese_body derives
    // it from the same count.
    lines.push_back(head + items_text(items) + " in " + english_list(places) +
                    (items == 1 ? " was" : " were") +
                    std::string(leaks.thorough ? kThoroughLeaves : kThoroughHint));
  }
  if (leaks.unread_items > 0)
    lines.push_back(head + items_text(leaks.unread_items) + std::string(kUnread));
  if (!leaks.removed.empty())
    lines.push_back(head + std::string(kRemoved) + english_list(leaks.removed));
  if (!leaks.unreadable_parts.empty()) {
    lines.push_back(head + english_list(leaks.unreadable_parts) + std::string(kUnreadable));
  }
  return lines;
}

std::optional<std::string> docx_leak_report_chinese(std::string_view line) {
  // The file name may itself hold ": ": the first split whose rest reads as a report wins.
  for (std::size_t at = line.find(": "); at != std::string_view::npos;
       at = line.find(": ", at + 1)) {
    // For "a: b.docx: 2 items in ...", the first split leaves "b.docx: 2 items in ...", which has
    // no leading count and fails; the next split starts at the count.
    if (auto text = chinese_body(line.substr(at + 2))) return text;
  }
  return std::nullopt;
}

}  // namespace velmora
