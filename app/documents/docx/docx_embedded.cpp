// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_embedded.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "common/text.h"
#include "documents/docx/docx_inventory.h"
#include "documents/docx/docx_relationships.h"
#include "documents/docx/docx_xml_part.h"

namespace velmora {
namespace {

// Clears from a docx package the embedded parts whose text cannot be rewritten in place, and masks
// the text and HTML chunks that can be. The work goes from the parts to what refers to them: the
// set of dropped names is settled first, then completed with the parts' own relationship parts,
// and only then used to prune relationships, the markup holding their ids and the content types.
// Relationships must be pruned before markup, because the removed ids tell which elements to take
// out. Results leave through the caller's replacements and omissions, and the package itself is
// only read.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A dot counts only after the last slash, so "word/a.b/chunk" has no extension. The view returned
// points into `name`.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

// kNone marks a part whose text is not masked here, which therefore gets dropped.
enum class ChunkText { kNone, kPlain, kHtml };

// What Word renders an alternative-format chunk from, by the extension its writers give it.
ChunkText chunk_text(std::string_view name) {
  const std::string extension = lower(extension_of(name));
  if (extension == "txt") return ChunkText::kPlain;
  if (extension == "htm" || extension == "html" || extension == "xhtml") return ChunkText::kHtml;
  return ChunkText::kNone;
}

// Elements are compared without their prefix, since a document may bind any prefix to a namespace.
std::string_view local_of(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The part whose relationships the relationship part `rels` holds ("" for the package's).
std::string source_of(std::string_view rels) {
  // For "word/_rels/document.xml.rels" the marker is at 5, and the 12 characters after it, without
  // ".rels", give "word/document.xml". For "_rels/.rels" both pieces are empty, which is how the
  // package's own relationships come out as "".
  const std::size_t at = rels.rfind("_rels/");
  if (at == std::string_view::npos || !rels.ends_with(".rels")) return {};
  const std::string_view file = rels.substr(at + 6, rels.size() - at - 6 - 5);
  return std::string(rels.substr(0, at)) + std::string(file);
}

// Whether the attribute is in the relationships namespace (r:id, r:embed and the like).
bool is_relationship_reference(pugi::xml_node element, pugi::xml_attribute attribute) {
  const std::string_view name = attribute.name();
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string declaration = "xmlns:" + std::string(name.substr(0, colon));
  // The declaration nearest to the element decides, as XML scoping has it, so the walk stops at
  // the first ancestor that binds the prefix, whatever its value.
  for (pugi::xml_node n = element; n; n = n.parent()) {
    if (const pugi::xml_attribute a = n.attribute(declaration.c_str())) {
      return std::string_view(a.value()).find("relationships") != std::string_view::npos;
    }
  }
  return false;
}

// Searches the whole subtree, `object` included, with an explicit stack instead of recursion, so
// deep nesting does not use up the call stack.
bool has_picture(pugi::xml_node object) {
  std::vector<pugi::xml_node> pending{object};
  while (!pending.empty()) {
    const pugi::xml_node node = pending.back();
    pending.pop_back();
    if (local_of(node.name()) == "imagedata" || local_of(node.name()) == "blip") return true;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) pending.push_back(c);
    }
  }
  return false;
}

// Takes out of `root` the markup that points to relationships `ids`: an OLE object or ActiveX
// control leaves the picture Word shows it by (its w:object goes when it has none), a chart loses
// the link to its embedded workbook and keeps its cached values, a chunk goes. Returns, for each
// id, whether a picture was kept.
std::map<std::string, bool> drop_references(pugi::xml_node root, const std::set<std::string>& ids) {
  std::map<std::string, bool> kept;
  std::vector<std::pair<pugi::xml_node, std::string>> found;
  std::vector<pugi::xml_node> pending{root};
  while (!pending.empty()) {
    const pugi::xml_node node = pending.back();
    pending.pop_back();
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      // An equal value is not enough: an ordinary attribute may happen to hold "rId5" too. The set
      // lookup comes first because it spares most attributes the walk up the tree for their
      // namespace.
      if (ids.count(a.value()) && is_relationship_reference(node, a)) {
        found.emplace_back(node, a.value());
        break;
      }
    }
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) pending.push_back(c);
    }
  }
  // Decided first, removed after: pugixml frees a removed subtree, and an element to remove may
  // lie inside another.
  std::vector<pugi::xml_node> gone;
  for (const auto& [node, id] : found) {
    const std::string_view local = local_of(node.name());
    const pugi::xml_node object = node.parent();
    bool picture = false;
    // Only an object's own child is treated this way. With a picture, just the OLEObject or
    // control element goes and the picture beside it stays; without one, the whole object goes, as
    // nothing in it would be left to show.
    if ((local == "OLEObject" || local == "control") && local_of(object.name()) == "object") {
      picture = has_picture(object);
      gone.push_back(picture ? node : object);
    } else {
      gone.push_back(node);
    }
    // An id may be referred to more than once; one kept picture is enough to make its entry true,
    // and a later reference without one does not reset it.
    kept[id] = kept[id] || picture;
  }
  // Looks at ancestors only, not at the node itself, so an entry of `gone` does not rule itself
  // out.
  const auto inside_another = [&](pugi::xml_node node) {
    for (pugi::xml_node n = node.parent(); n; n = n.parent()) {
      if (std::find(gone.begin(), gone.end(), n) != gone.end()) return true;
    }
    return false;
  };
  std::vector<pugi::xml_node> outermost;
  for (const pugi::xml_node node : gone) {
    // Two controls in one object without a picture both put that object in `gone`. It must be
    // listed once here, or the second removal would work on a freed node.
    if (!inside_another(node) &&
        std::find(outermost.begin(), outermost.end(), node) == outermost.end()) {
      outermost.push_back(node);
    }
  }
  for (pugi::xml_node node : outermost) node.parent().remove_child(node);
  return kept;
}

}  // namespace

std::string mask_html_text(std::string_view html,
                           const std::function<std::u32string(std::u32string_view)>& mask) {
  // Blank stretches, such as the line breaks between tags, are returned byte for byte and never
  // reach `mask`.
  const auto masked = [&](std::string_view text) {
    const std::u32string wide = utf8_to_u32(text);
    return is_blank(wide) ? std::string(text) : u32_to_utf8(mask(wide));
  };
  std::string out;
  out.reserve(html.size());
  std::size_t at = 0;
  while (at < html.size()) {
    if (html[at] != '<') {
      // With no further "<", find gives npos and the minimum turns it into the end of the input.
      const std::size_t end = std::min(html.find('<', at), html.size());
      out += masked(html.substr(at, end - at));
      at = end;
      continue;
    }
    // Comments hold Word's conditional style and XML blocks; style sheets and scripts are not
    // shown either: what rules would take for data there is syntax.
    std::string_view close = ">";
    // Eight characters are enough to tell the openings apart, and lower case lets "<STYLE" match
    // as well.
    const std::string head = lower(html.substr(at, 8));
    if (head.starts_with("<!--")) {
      close = "-->";
    } else if (head.starts_with("<style")) {
      close = "</style>";
    } else if (head.starts_with("<script")) {
      close = "</script>";
    }
    // The longer closers are sought in a lowercased copy of the rest, so that position counts from
    // `at`, while the one for ">" counts from the start of `html`. Lowercasing goes byte by byte
    // and keeps offsets valid. With "<style>p{}</style>" at 10, the closer is found at 10 of the
    // copy, and the end is 10 + 10 + 8 = 28.
    const std::size_t found =
        close == ">" ? html.find('>', at + 1) : lower(html.substr(at)).find(close);
    const std::size_t end = found == std::string::npos
                                ? html.size()
                                : (close == ">" ? found : at + found) + close.size();
    out.append(html.substr(at, end - at));
    at = end;
  }
  return out;
}

std::vector<std::string> clear_embedded_parts(
    const DocxPackage& package, const std::vector<std::string>& embedded,
    const std::function<std::string(const std::string&)>& current,
    const std::function<std::u32string(std::u32string_view)>& mask, DocxReplacements& replacements,
    DocxOmissions& omit) {
  std::set<std::string, std::less<>> dropped;
  for (const std::string& name : embedded) {
    const ChunkText kind = chunk_text(name);
    if (kind != ChunkText::kNone) {
      std::string bytes = current(name);
      // The byte order mark is set aside so that `mask` does not see it as a character, and is put
      // back when the part is rewritten.
      const bool bom = std::string_view(bytes).starts_with("\xEF\xBB\xBF");
      const std::string_view body = std::string_view(bytes).substr(bom ? 3 : 0);
      // Text in another charset is not read here: it goes, like any part that cannot be masked.
      if (is_valid_utf8(body)) {
        const std::string masked = kind == ChunkText::kHtml ? mask_html_text(body, mask)
                                                            : u32_to_utf8(mask(utf8_to_u32(body)));
        if (masked != body) {
          replacements.insert_or_assign(name, (bom ? "\xEF\xBB\xBF" : "") + masked);
        }
        // A chunk that was read stays in the package even when masking changed nothing.
        continue;
      }
    }
    dropped.insert(name);
  }
  if (dropped.empty()) return {};

  const std::vector<std::string> entries = package.entry_names();
  // The dropped parts' own relationships go with them.
  for (const std::string& name : std::set<std::string, std::less<>>(dropped)) {
    const std::string rels = DocxRelationships::part_for(name);
    if (package.contains(rels)) dropped.insert(rels);
  }
  std::map<std::string, bool> picture_kept;  // by dropped part
  for (const std::string& rels_name : entries) {
    if (dropped.count(rels_name) || docx_part_role(rels_name) != DocxPartRole::kRelationships) {
      continue;
    }
    const std::string source = source_of(rels_name);
    DocxRelationships rels(current(rels_name), rels_name, source, package.path());
    const auto ids = rels.remove_targets(dropped);
    if (ids.empty()) continue;
    replacements.insert_or_assign(rels_name, rels.xml());
    // try_emplace leaves an existing true alone: a part may be the target of several sources, and
    // one of them may already have kept its picture.
    for (const auto& [id, target] : ids) picture_kept.try_emplace(target, false);
    // The package's own relationships have no source markup to edit, and a source that is itself
    // dropped needs no editing.
    if (source.empty() || !package.contains(source) || dropped.count(source)) continue;
    DocxXmlPart part(current(source), source, package.path());
    std::set<std::string> id_set;
    for (const auto& [id, target] : ids) id_set.insert(id);
    const std::map<std::string, bool> kept = drop_references(part.root(), id_set);
    replacements.insert_or_assign(source, part.xml());
    for (const auto& [id, target] : ids) {
      // An id that no markup uses is missing from `kept`, and its target stays false.
      if (const auto it = kept.find(id); it != kept.end() && it->second)
        picture_kept[target] = true;
    }
  }
  // A content type named for a part that is gone would make the package inconsistent.
  constexpr std::string_view kTypes = "[Content_Types].xml";
  if (package.contains(kTypes)) {
    DocxXmlPart types(current(std::string(kTypes)), std::string(kTypes), package.path());
    bool changed = false;
    for (pugi::xml_node o = types.root().first_child(); o;) {
      // The sibling is taken before `o` may be removed, because a removed node can no longer lead
      // to it.
      const pugi::xml_node next = o.next_sibling();
      std::string_view part = o.attribute("PartName").value();
      // Content types write part names with a leading slash, entry names have none:
      // "/word/embeddings/a.xlsx" stands for "word/embeddings/a.xlsx". Case is ignored in the
      // comparison, as package part names are equivalent regardless of it.
      if (part.starts_with('/')) part.remove_prefix(1);
      if (local_of(o.name()) == "Override" && !part.empty()) {
        for (const std::string& name : dropped) {
          if (lower(name) == lower(part)) {
            types.root().remove_child(o);
            changed = true;
            // The loop has to end here: `part` is a view into the node just removed.
            break;
          }
        }
      }
      o = next;
    }
    if (changed) replacements.insert_or_assign(std::string(kTypes), types.xml());
  }
  std::vector<std::string> removed;
  for (const std::string& name : dropped) {
    omit.entries.insert(name);
    // An earlier pass may have rewritten this part; its replacement must not remain for an entry
    // that is left out.
    replacements.erase(name);
    // Relationship parts are omitted like the others but not reported, as the summary is about the
    // objects they belonged to.
    if (docx_part_role(name) == DocxPartRole::kRelationships) continue;
    removed.push_back("the embedded object '" + name + "'" +
                      (picture_kept[name] ? " (its picture kept)" : ""));
  }
  return removed;
}

}  // namespace velmora
