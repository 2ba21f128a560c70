#include "documents/docx/docx_paragraph.h"

#include <string_view>

#include <unordered_map>
#include <vector>
#include "documents/docx/docx_xml_part.h"

namespace velmora {
namespace {

// What an element inside a paragraph, outside its runs, contributes.
enum class Inline {
  kRun,        // read as text
  kContainer,  // its children are read as paragraph content
  kControl,    // a content control: its w:sdtContent is read
  kOther,      // not text
};

Inline inline_role(std::string_view local) {
  static const std::unordered_map<std::string_view, Inline> roles = {
      {"r", Inline::kRun},
      {"hyperlink", Inline::kContainer},
      {"smartTag", Inline::kContainer},
      {"customXml", Inline::kContainer},
      {"fldSimple", Inline::kContainer},
      {"ins", Inline::kContainer},
      {"moveTo", Inline::kContainer},
      {"dir", Inline::kContainer},
      {"bdo", Inline::kContainer},
      {"sdt", Inline::kControl},
  };
  const auto it = roles.find(local);
  return it == roles.end() ? Inline::kOther : it->second;
}

}  // namespace

DocxParagraph::DocxParagraph(const DocxWordNames& w, pugi::xml_node paragraph)
    : w_(w), paragraph_(paragraph), text_(w, true) {
  read();
}

void DocxParagraph::read() {
  // Depth first without recursion: a crafted file may nest containers as deep as it likes.
  std::vector<pugi::xml_node> pending;  // the next sibling to read at each open level
  pugi::xml_node node = paragraph_.first_child();
  while (node || !pending.empty()) {
    if (!node) {
      node = pending.back();
      pending.pop_back();
      continue;
    }
    const pugi::xml_node next = node.next_sibling();
    const std::string_view local = w_.local(node);
    const Inline role = local.empty() ? Inline::kOther : inline_role(local);
    pugi::xml_node inside;
    switch (role) {
      case Inline::kRun:
        read_run(node);
        break;
      case Inline::kContainer:
        inside = node.first_child();
        break;
      case Inline::kControl:
        inside = w_.child(node, "sdtContent").first_child();
        break;
      case Inline::kOther:
        break;
    }
    if (inside) {
      pending.push_back(next);
      node = inside;
    } else {
      node = next;
    }
  }
}

void DocxParagraph::read_run(pugi::xml_node run) {
  for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
    const std::string_view local = w_.local(child);
    if (local == "t") {
      text_.add_text(child);
    } else if (local == "tab") {
      text_.add_character(child, U'\t', w_.text);
    } else if (local == "br" || local == "cr") {
      text_.add_character(child, U'\n', w_.text);
    } else if (local == "noBreakHyphen") {
      text_.add_character(child, U'\u2011', w_.text);
    } else if (local == "softHyphen") {
      text_.add_character(child, U'\u00AD', w_.text);
    }
  }
}

void DocxParagraph::mask(const TextMask& mask, std::size_t& table_budget) {
  const std::u32string masked = mask(text_.text());
  if (masked == text_.text()) return;
  if (!text_.has_pieces()) {
    // Nothing to put the text into: it goes into a new run at the end, through a span of its own
    // so that tabs and breaks are written as elements.
    pugi::xml_node t = paragraph_.append_child(w_.run.c_str()).append_child(w_.text.c_str());
    t.append_child(pugi::node_pcdata).set_value("x");
    DocxTextSpan added(w_, true);
    added.add_text(t);
    added.rewrite(masked, table_budget);
    return;
  }
  text_.rewrite(masked, table_budget);
}

}  // namespace velmora
