// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_bookmarks.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "common/text.h"
#include "documents/docx/docx_xml_part.h"

namespace velmora {
namespace {

std::string_view local_of(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Word's bookmark names differ by more than ASCII letter case only.
std::string folded(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A name attribute of WordprocessingML: w:name, w:anchor, w:instr, with whatever prefix.
pugi::xml_attribute attribute_of(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (local_of(a.name()) == local) return a;
  }
  return {};
}

using Renames = std::map<std::string, std::string>;  // by folded old name

// A stretch [start, end) of a field instruction and what replaces it.
struct Edit {
  std::size_t start;
  std::size_t end;
  std::string text;
};

// The words of `instruction`, quoted or bare, as [start, end) without their quotes.
std::vector<std::pair<std::size_t, std::size_t>> tokens_of(std::string_view instruction) {
  std::vector<std::pair<std::size_t, std::size_t>> tokens;
  std::size_t at = 0;
  while (at < instruction.size()) {
    const char c = instruction[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
      continue;
    }
    const bool quoted = c == '"';
    const std::size_t start = quoted ? at + 1 : at;
    std::size_t end =
        quoted ? instruction.find('"', start) : instruction.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = instruction.size();
    tokens.emplace_back(start, end);
    at = quoted && end < instruction.size() ? end + 1 : end;
  }
  return tokens;
}

// The bookmark a REF, PAGEREF or NOTEREF field of `instruction` refers to; empty when it is not
// such a field.
std::string_view referred_bookmark(std::string_view instruction) {
  const auto tokens = tokens_of(instruction);
  if (tokens.size() < 2) return {};
  const std::string type =
      folded(instruction.substr(tokens[0].first, tokens[0].second - tokens[0].first));
  if (type != "ref" && type != "pageref" && type != "noteref") return {};
  return instruction.substr(tokens[1].first, tokens[1].second - tokens[1].first);
}

// The arguments of `instruction` (words, or quoted) that name a renamed bookmark, each with its
// new name.
std::vector<Edit> instruction_edits(std::string_view instruction, const Renames& renames) {
  std::vector<Edit> edits;
  for (const auto& [start, end] : tokens_of(instruction)) {
    if (const auto it = renames.find(folded(instruction.substr(start, end - start)));
        it != renames.end()) {
      edits.push_back({start, end, it->second});
    }
  }
  return edits;
}

// `edits` of a string of which `piece` is [offset, offset + piece.size()): a new name goes into
// the piece where the old one starts; what the old one had in later pieces goes.
std::string edited_piece(std::string_view piece, std::size_t offset,
                         const std::vector<Edit>& edits) {
  std::string out;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const std::size_t at = offset + i;
    const auto edit = std::find_if(edits.begin(), edits.end(),
                                   [&](const Edit& e) { return at >= e.start && at < e.end; });
    if (edit == edits.end()) {
      out += piece[i];
    } else if (at == edit->start) {
      out += edit->text;
    }
  }
  return out;
}

std::string text_of(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
  return text;
}

void set_text(pugi::xml_node element, const std::string& text) {
  while (pugi::xml_node c = element.first_child()) element.remove_child(c);
  if (!text.empty()) element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// The instructions of the complex fields of a part, each as the text elements it is split over.
std::vector<std::vector<pugi::xml_node>> field_instructions(pugi::xml_node root) {
  std::vector<std::vector<pugi::xml_node>> fields;
  std::vector<std::size_t> open;  // fields whose instruction is being read, innermost last
  for_each_element(root, [&](pugi::xml_node node) {
    const std::string_view local = local_of(node.name());
    if (local == "fldChar") {
      const std::string_view type = attribute_of(node, "fldCharType").value();
      if (type == "begin") {
        fields.emplace_back();
        open.push_back(fields.size() - 1);
      } else if ((type == "separate" || type == "end") && !open.empty()) {
        open.pop_back();
      }
    } else if ((local == "instrText" || local == "delInstrText") && !open.empty()) {
      fields[open.back()].push_back(node);
    }
  });
  return fields;
}

}  // namespace

std::vector<bool> rename_bookmarks(const std::vector<pugi::xml_node>& roots,
                                   const std::function<bool(std::u32string_view)>& to_hide) {
  std::vector<bool> changed(roots.size(), false);
  std::set<std::string> taken;
  std::vector<std::string> names;  // in document order, each once
  for (const pugi::xml_node root : roots) {
    for_each_element(root, [&](pugi::xml_node node) {
      if (local_of(node.name()) != "bookmarkStart") return;
      const std::string name = attribute_of(node, "name").value();
      if (taken.insert(folded(name)).second) names.push_back(name);
    });
  }
  // A reference to a bookmark the document does not have shows an error, whatever its name: one
  // that holds something to hide is renamed as well, or its field code would keep it.
  for (const pugi::xml_node root : roots) {
    const auto refer = [&](std::string_view instruction) {
      const std::string_view name = referred_bookmark(instruction);
      if (!name.empty() && taken.insert(folded(name)).second) names.emplace_back(name);
    };
    for (const std::vector<pugi::xml_node>& pieces : field_instructions(root)) {
      std::string instruction;
      for (const pugi::xml_node piece : pieces) instruction += text_of(piece);
      refer(instruction);
    }
    for_each_element(root, [&](pugi::xml_node node) {
      if (local_of(node.name()) == "fldSimple") refer(attribute_of(node, "instr").value());
    });
  }
  Renames renames;
  std::size_t next = 1;
  for (const std::string& name : names) {
    if (name.empty() || !to_hide(utf8_to_u32(name))) continue;
    // Letters of any script may name a bookmark; Latin letters with digits would read as a
    // passport number, the very thing the new name is to avoid.
    std::string fresh;
    do {
      fresh = (name.starts_with('_') ? "_书签" : "书签") + std::to_string(next++);
    } while (taken.count(folded(fresh)) || to_hide(utf8_to_u32(fresh)));
    taken.insert(folded(fresh));
    renames.emplace(folded(name), fresh);
  }
  if (renames.empty()) return changed;

  for (std::size_t i = 0; i < roots.size(); ++i) {
    const auto rename_attribute = [&](pugi::xml_attribute a) {
      if (!a) return;
      if (const auto it = renames.find(folded(a.value())); it != renames.end()) {
        a.set_value(it->second.c_str());
        changed[i] = true;
      }
    };
    for_each_element(roots[i], [&](pugi::xml_node node) {
      const std::string_view local = local_of(node.name());
      if (local == "bookmarkStart") rename_attribute(attribute_of(node, "name"));
      if (local == "hyperlink") rename_attribute(attribute_of(node, "anchor"));
      if (local == "fldSimple") {
        pugi::xml_attribute instr = attribute_of(node, "instr");
        const std::vector<Edit> edits = instruction_edits(instr.value(), renames);
        if (!edits.empty()) {
          instr.set_value(edited_piece(instr.value(), 0, edits).c_str());
          changed[i] = true;
        }
      }
    });
    for (const std::vector<pugi::xml_node>& pieces : field_instructions(roots[i])) {
      std::vector<std::string> texts;
      std::string instruction;
      for (const pugi::xml_node piece : pieces) {
        texts.push_back(text_of(piece));
        instruction += texts.back();
      }
      const std::vector<Edit> edits = instruction_edits(instruction, renames);
      if (edits.empty()) continue;
      // Piece by piece: a nested field between two pieces keeps its place in the instruction.
      std::size_t offset = 0;
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        const std::string text = edited_piece(texts[p], offset, edits);
        offset += texts[p].size();
        if (text == texts[p]) continue;
        pugi::xml_node piece = pieces[p];
        set_text(piece, text);
        if (!piece.attribute("xml:space")) piece.append_attribute("xml:space") = "preserve";
      }
      changed[i] = true;
    }
  }
  return changed;
}

}  // namespace velmora
