// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_inventory.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "documents/docx/docx_link_target.h"
#include "documents/docx/docx_xml_part.h"

namespace velmora {
namespace {

using A = DocxAction;
using P = DocxPlace;

// Element and attribute names are local names: WordprocessingML, DrawingML (main, picture,
// wordprocessingDrawing, chart, diagram), VML, Office, math and the relationship parts.
constexpr DocxInventoryEntry kInventory[] = {
    // Paragraph text, deleted text and field codes (DocxParagraph).
    {"t", "", A::kParagraph, P::kOtherParagraphs},
    {"delText", "", A::kParagraph, P::kOtherParagraphs},
    {"instrText", "", A::kParagraph, P::kOtherParagraphs},
    {"delInstrText", "", A::kParagraph, P::kOtherParagraphs},
    {"fldSimple", "instr", A::kParagraph, P::kOtherParagraphs},
    // Authors and their initials: of comments, tracked changes, the people part (DocxStory).
    {"*", "author", A::kAnonymise, P::kAuthors},
    {"*", "initials", A::kAnonymise, P::kAuthors},
    {"presenceInfo", "userId", A::kAnonymise, P::kAuthors},
    // Text outside the paragraphs' runs.
    {"mt", "", A::kMask, P::kMath},       // m:t, told apart from w:t by its parent (see below)
    {"at", "", A::kMask, P::kDrawings},   // a:t of shapes, SmartArt and chart titles
    {"v", "", A::kMask, P::kDrawings},    // c:v, cached values of charts
    {"f", "", A::kReport, P::kDrawings},  // c:f, the cells a chart reads
    {"formatCode", "", A::kReport, P::kDrawings},
    {"posOffset", "", A::kReport, P::kOtherParagraphs},
    {"align", "", A::kReport, P::kOtherParagraphs},
    {"pctWidth", "", A::kReport, P::kOtherParagraphs},
    {"pctHeight", "", A::kReport, P::kOtherParagraphs},
    // Alternative text: real files carry the path a picture was inserted from.
    {"docPr", "descr", A::kMask, P::kAlternativeText},
    {"docPr", "title", A::kMask, P::kAlternativeText},
    {"docPr", "name", A::kReport, P::kAlternativeText},
    {"cNvPr", "descr", A::kMask, P::kAlternativeText},
    {"cNvPr", "title", A::kMask, P::kAlternativeText},
    {"cNvPr", "name", A::kReport, P::kAlternativeText},
    {"*", "alt", A::kMask, P::kAlternativeText},  // VML shapes
    {"imagedata", "title", A::kMask, P::kAlternativeText},
    {"textpath", "string", A::kMask, P::kDrawings},  // WordArt
    {"prSet", "phldrT", A::kMask, P::kDrawings},     // SmartArt placeholder text
    // Links beyond the paragraphs' own: tooltips, clickable pictures (their targets are in the
    // relationships, below).
    {"hyperlink", "tooltip", A::kMask, P::kLinks},
    {"hyperlink", "docLocation", A::kReport, P::kLinks},
    {"hlinkClick", "tooltip", A::kMask, P::kLinks},
    {"hlinkHover", "tooltip", A::kMask, P::kLinks},
    {"Relationship", "Target", A::kMask, P::kLinks},  // external targets only
    // Form fields and content controls.
    {"alias", "val", A::kMask, P::kFormFields},
    {"tag", "val", A::kMask, P::kFormFields},
    {"helpText", "val", A::kMask, P::kFormFields},
    {"statusText", "val", A::kMask, P::kFormFields},
    {"default", "val", A::kMask, P::kFormFields},
    {"listEntry", "val", A::kMask, P::kFormFields},
    {"format", "val", A::kReport, P::kFormFields},
    {"name", "val", A::kReport, P::kFormFields},  // in w:ffData only (see attribute)
    // A bookmark's name is what REF fields point to: masking it would break them. Thorough mode
    // renames those that hold something to mask, references included (see rename_bookmarks).
    {"bookmarkStart", "name", A::kReport, P::kFormFields},
    {"dataBinding", "xpath", A::kReport, P::kFormFields},
    // Document properties: masked, or anonymised, by mask_properties; the rest is looked at.
    {"creator", "", A::kAnonymise, P::kProperties},
    {"lastModifiedBy", "", A::kAnonymise, P::kProperties},
    {"title", "", A::kMask, P::kProperties},
    {"subject", "", A::kMask, P::kProperties},
    {"description", "", A::kMask, P::kProperties},
    {"keywords", "", A::kMask, P::kProperties},
    {"category", "", A::kMask, P::kProperties},
    {"contentStatus", "", A::kMask, P::kProperties},
    {"Company", "", A::kMask, P::kProperties},
    {"Manager", "", A::kMask, P::kProperties},
    {"Template", "", A::kMask, P::kProperties},
    {"lpwstr", "", A::kMask, P::kProperties},  // custom values, titles of parts, link lists
    {"lpstr", "", A::kMask, P::kProperties},
    {"bstr", "", A::kMask, P::kProperties},
    // What the program writes about itself and the file; a rule may still take a program's name
    // ("Microsoft") for a number.
    {"Application", "", A::kKeep, P::kProperties},
    {"AppVersion", "", A::kKeep, P::kProperties},
    {"DocSecurity", "", A::kKeep, P::kProperties},
    {"TotalTime", "", A::kKeep, P::kProperties},
    {"Pages", "", A::kKeep, P::kProperties},
    {"Words", "", A::kKeep, P::kProperties},
    {"Characters", "", A::kKeep, P::kProperties},
    {"CharactersWithSpaces", "", A::kKeep, P::kProperties},
    {"Lines", "", A::kKeep, P::kProperties},
    {"Paragraphs", "", A::kKeep, P::kProperties},
    {"ScaleCrop", "", A::kKeep, P::kProperties},
    {"LinksUpToDate", "", A::kKeep, P::kProperties},
    {"SharedDoc", "", A::kKeep, P::kProperties},
    {"HyperlinksChanged", "", A::kKeep, P::kProperties},
    {"revision", "", A::kKeep, P::kProperties},
    {"created", "", A::kKeep, P::kProperties},
    {"modified", "", A::kKeep, P::kProperties},
    {"lastPrinted", "", A::kKeep, P::kProperties},
    {"i4", "", A::kKeep, P::kProperties},
    {"bool", "", A::kKeep, P::kProperties},
    {"filetime", "", A::kKeep, P::kProperties},
    // Settings.
    {"docVar", "val", A::kRemove, P::kSettings},
    {"docVar", "name", A::kReport, P::kSettings},
    {"attachedTemplate", "", A::kRemove, P::kSettings},
};

// The first row whose pattern fits decides.
constexpr DocxPartEntry kParts[] = {
    {"[Content_Types].xml", DocxPartRole::kPlain},
    {"*.rels", DocxPartRole::kRelationships},
    {"word/document*.xml", DocxPartRole::kStory},
    {"word/header*.xml", DocxPartRole::kStory},
    {"word/footer*.xml", DocxPartRole::kStory},
    {"word/footnotes*.xml", DocxPartRole::kStory},
    {"word/endnotes*.xml", DocxPartRole::kStory},
    {"word/comments*.xml", DocxPartRole::kStory},
    {"word/glossary/document*.xml", DocxPartRole::kStory},
    {"word/glossary/*.xml", DocxPartRole::kMarkup},
    {"word/settings.xml", DocxPartRole::kMarkup},
    {"word/people.xml", DocxPartRole::kMarkup},
    {"word/charts/colors*.xml", DocxPartRole::kPlain},
    {"word/charts/style*.xml", DocxPartRole::kPlain},
    {"word/charts/*.xml", DocxPartRole::kMarkup},
    {"word/diagrams/*.xml", DocxPartRole::kMarkup},
    {"word/styles.xml", DocxPartRole::kPlain},
    {"word/stylesWithEffects.xml", DocxPartRole::kPlain},
    {"word/numbering.xml", DocxPartRole::kPlain},
    {"word/fontTable.xml", DocxPartRole::kPlain},
    {"word/webSettings.xml", DocxPartRole::kPlain},
    {"word/theme/*", DocxPartRole::kPlain},
    {"word/fonts/*", DocxPartRole::kPlain},
    {"word/media/*", DocxPartRole::kPlain},
    {"media/*", DocxPartRole::kPlain},
    {"word/embeddings/*", DocxPartRole::kEmbedded},
    {"word/activeX/*", DocxPartRole::kEmbedded},
    {"word/afchunk*", DocxPartRole::kEmbedded},
    {"word/*.htm*", DocxPartRole::kEmbedded},
    {"word/*.rtf", DocxPartRole::kEmbedded},
    {"word/*.txt", DocxPartRole::kEmbedded},
    {"word/vbaProject.bin", DocxPartRole::kEmbedded},
    {"customXml/itemProps*.xml", DocxPartRole::kPlain},
    {"customXml/item*.xml", DocxPartRole::kBoundData},
    {"docProps/core.xml", DocxPartRole::kProperties},
    {"docProps/app.xml", DocxPartRole::kProperties},
    {"docProps/custom.xml", DocxPartRole::kProperties},
    {"docProps/thumbnail.*", DocxPartRole::kThumbnail},
};

// `name` matched against `pattern`, where "*" matches any run of characters.
bool matches(std::string_view pattern, std::string_view name) {
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == name;
  if (name.substr(0, star) != pattern.substr(0, star)) return false;
  const std::string_view rest = pattern.substr(star + 1);
  for (std::size_t at = star; at <= name.size(); ++at) {
    if (matches(rest, name.substr(at))) return true;
  }
  return false;
}

std::string_view local_of(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view prefix_of(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

// The namespace `element`'s own name is in: declared on the element itself, or else, as writers
// nearly always do, on the root (`root_uris`); only a prefix the root does not declare costs a
// walk up the tree.
std::string_view namespace_of(
    pugi::xml_node element,
    const std::unordered_map<std::string_view, std::string_view>& root_uris) {
  const std::string_view prefix = prefix_of(element.name());
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  if (const pugi::xml_attribute a = element.attribute(attribute.c_str())) return a.value();
  if (const auto it = root_uris.find(prefix); it != root_uris.end()) return it->second;
  for (pugi::xml_node n = element.parent(); n; n = n.parent()) {
    if (const pugi::xml_attribute a = n.attribute(attribute.c_str())) return a.value();
  }
  return {};
}

// The local name the inventory knows an element's character data by: "t" is WordprocessingML's,
// DrawingML's ("at") or math's ("mt"), told apart by namespace.
std::string_view text_key(pugi::xml_node element,
                          const std::unordered_map<std::string_view, std::string_view>& root_uris) {
  const std::string_view local = local_of(element.name());
  if (local != "t") return local;
  const std::string_view uri = namespace_of(element, root_uris);
  if (uri.find("/math") != std::string_view::npos) return "mt";
  if (uri.find("drawingml") != std::string_view::npos) return "at";
  return "t";
}

// The containers the paragraph reader reads runs in (see DocxParagraph).
bool read_through(std::string_view local) {
  static constexpr std::string_view kContainers[] = {
      "r",   "hyperlink", "smartTag", "customXml",  "fldSimple", "ins",     "moveTo",
      "dir", "bdo",       "sdt",      "sdtContent", "del",       "moveFrom"};
  return std::find(std::begin(kContainers), std::end(kContainers), local) != std::end(kContainers);
}

// Where a text element of a story sits when the paragraph reader does not read it; none when it
// does.
std::optional<DocxPlace> unread_place(pugi::xml_node text) {
  std::optional<DocxPlace> place;
  for (pugi::xml_node n = text.parent(); n; n = n.parent()) {
    const std::string_view local = local_of(n.name());
    if (local == "p") return place;
    if (read_through(local)) continue;
    if (local == "ruby" || local == "rt" || local == "rubyBase") {
      place = DocxPlace::kPhoneticGuides;
    } else if (local == "AlternateContent" || local == "Choice" || local == "Fallback") {
      if (!place) place = DocxPlace::kAlternateContent;
    } else if (!place) {
      place = DocxPlace::kOtherParagraphs;
    }
  }
  return place ? place : DocxPlace::kOtherParagraphs;
}

bool has_character_data(pugi::xml_node element) {
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if ((c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) &&
        !is_blank_utf8(c.value())) {
      return true;
    }
  }
  return false;
}

std::u32string character_data(pugi::xml_node element) {
  std::string text;
  for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
  return utf8_to_u32(text);
}

void set_character_data(pugi::xml_node element, std::u32string_view text) {
  for (pugi::xml_node c = element.first_child(); c;) {
    const pugi::xml_node next = c.next_sibling();
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) element.remove_child(c);
    c = next;
  }
  if (!text.empty()) {
    element.prepend_child(pugi::node_pcdata).set_value(DocxXmlPart::text_for_xml(text).c_str());
  }
}

class InventoryWalk {
 public:
  InventoryWalk(pugi::xml_node root, DocxPartRole role, const DocxInventoryActions& act)
      : role_(role), act_(act) {
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (name == "xmlns") root_uris_[""] = a.value();
      if (name.starts_with("xmlns:")) root_uris_[name.substr(6)] = a.value();
    }
  }

  void element(pugi::xml_node node) {
    const std::string_view local = local_of(node.name());
    if (role_ == DocxPartRole::kRelationships) {
      relationship(node, local);
      return;
    }
    // w:name names a legacy form field inside w:ffData; elsewhere it is the name of a style or a
    // list ("Preformatted Text"), looked at as any value the inventory does not know.
    const bool known = local != "name" || local_of(node.parent().name()) == "ffData";
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      attribute(a, local, known);
      if ((local == "hlinkClick" || local == "hlinkHover") && local_of(a.name()) == "id" &&
          act_.link_ids_found) {
        act_.link_ids_found->insert(a.value());
      }
    }
    if (!has_character_data(node)) {
      if (const DocxInventoryEntry* e = docx_inventory_find(local, "");
          e && e->action == DocxAction::kRemove) {
        remove_element(node, e->place);
      }
      return;
    }
    if (role_ == DocxPartRole::kBoundData) {
      text(node, DocxAction::kMask, DocxPlace::kBoundData);
      return;
    }
    if (role_ == DocxPartRole::kProperties) {
      // mask_properties masks what can name a person; thorough mode masks the rest too (the
      // program's name, counts and dates come out as they were), a scan looks at it.
      if (!docx_inventory_find(local, "")) {
        text(node, act_.thorough ? DocxAction::kMask : DocxAction::kReport, DocxPlace::kProperties);
      }
      return;
    }
    const std::string_view key = text_key(node, root_uris_);
    const DocxInventoryEntry* entry = docx_inventory_find(key, "");
    if (!entry) {
      act_.unread();
      return;
    }
    if (entry->action != DocxAction::kParagraph) {
      text(node, entry->action, entry->place);
    } else if (const auto place = unread_place(node); place && key == "t") {
      text(node, DocxAction::kMask, *place);
    }
  }

  bool changed() const { return changed_; }
  std::vector<pugi::xml_node>& removed() { return removed_; }

 private:
  void text(pugi::xml_node node, DocxAction action, DocxPlace place) {
    const std::u32string before = character_data(node);
    switch (action) {
      case DocxAction::kMask: {
        const MaskedText after = act_.mask(place, before);
        if (!after.spans.empty()) {
          set_character_data(node, apply_spans(before, after.spans));
          changed_ = true;
        }
        break;
      }
      case DocxAction::kReport:
        act_.report(place, before);
        break;
      default:
        break;
    }
  }

  // `known`: the element is the one the inventory's rows for its name mean.
  void attribute(pugi::xml_attribute a, std::string_view element, bool known) {
    if (!*a.value()) return;
    const std::string_view name = a.name();
    if (name == "xmlns" || prefix_of(name) == "xmlns") return;
    const DocxInventoryEntry* entry =
        known ? docx_inventory_find(element, local_of(name)) : nullptr;
    if (!entry) {
      // Not a place of the inventory: looked at only, unless it is typed as a number or an id.
      if (act_.unknown_attribute && docx_attribute_holds_text(element, local_of(name), a.value())) {
        act_.unknown_attribute(a.value());
      }
      return;
    }
    // Authors are anonymised by the story pass and the people pass.
    if (entry->action == DocxAction::kParagraph || entry->action == DocxAction::kAnonymise) return;
    const std::u32string before = utf8_to_u32(a.value());
    switch (entry->action) {
      case DocxAction::kMask: {
        const MaskedText after = act_.mask(entry->place, before);
        if (!after.spans.empty()) set(a, apply_spans(before, after.spans));
        break;
      }
      case DocxAction::kRemove:
        if (act_.thorough) set(a, U"");
        act_.found(entry->place);
        break;
      case DocxAction::kReport:
        act_.report(entry->place, before);
        break;
      case DocxAction::kParagraph:
      case DocxAction::kAnonymise:
      case DocxAction::kKeep:
        break;
    }
  }

  // The attached template's path names the user's folders; the targets of clickable pictures,
  // which no paragraph reads, are masked like any link's.
  void relationship(pugi::xml_node node, std::string_view local) {
    if (local != "Relationship") return;
    const std::string_view type = node.attribute("Type").value();
    if (type.size() >= 17 && type.substr(type.size() - 17) == "/attachedTemplate") {
      remove_element(node, DocxPlace::kSettings);
      return;
    }
    if (std::string_view(node.attribute("TargetMode").value()) != "External") return;
    if (!act_.link_ids || !act_.link_ids->count(node.attribute("Id").value())) return;
    pugi::xml_attribute target = node.attribute("Target");
    const auto masked = mask_link_target(target.value(), [&](std::u32string text) {
      return apply_spans(text, act_.mask(DocxPlace::kLinks, text).spans);
    });
    if (masked) {
      target.set_value(masked->c_str());
      changed_ = true;
    }
  }

  void remove_element(pugi::xml_node node, DocxPlace place) {
    if (act_.thorough) {
      removed_.push_back(node);
      changed_ = true;
    }
    act_.found(place);
  }

  void set(pugi::xml_attribute a, std::u32string_view value) {
    a.set_value(DocxXmlPart::text_for_xml(value).c_str());
    changed_ = true;
  }

  DocxPartRole role_;
  const DocxInventoryActions& act_;
  std::unordered_map<std::string_view, std::string_view> root_uris_;
  bool changed_ = false;
  std::vector<pugi::xml_node> removed_;
};

}  // namespace

std::span<const DocxInventoryEntry> docx_inventory() { return kInventory; }
std::span<const DocxPartEntry> docx_part_inventory() { return kParts; }

const DocxInventoryEntry* docx_inventory_find(std::string_view element,
                                              std::string_view attribute) {
  // Looked up for every attribute of every part: the rows by attribute name first.
  static const auto by_attribute = [] {
    std::unordered_map<std::string_view, std::vector<const DocxInventoryEntry*>> rows;
    for (const DocxInventoryEntry& e : kInventory) rows[e.attribute].push_back(&e);
    return rows;
  }();
  const auto it = by_attribute.find(attribute);
  if (it == by_attribute.end()) return nullptr;
  const DocxInventoryEntry* any = nullptr;
  for (const DocxInventoryEntry* e : it->second) {
    if (e->element == element) return e;
    if (e->element == "*") any = e;
  }
  return any;
}

bool docx_attribute_holds_text(std::string_view element, std::string_view attribute,
                               std::string_view value) {
  // Typed as hexadecimal numbers, ids, GUIDs or relationship ids in WordprocessingML, DrawingML,
  // VML and the Office extensions.
  static constexpr std::string_view kTyped[] = {"paraId",
                                                "textId",
                                                "durableId",
                                                "id",
                                                "embed",
                                                "link",
                                                "pict",
                                                "anchorId",
                                                "editId",
                                                "spid",
                                                "color",
                                                "fill",
                                                "themeTint",
                                                "themeShade",
                                                "themeFillTint",
                                                "themeFillShade",
                                                "storeItemID",
                                                "itemID",
                                                "uri",
                                                "fmtid",
                                                "dm",
                                                "lo",
                                                "qs",
                                                "cs",
                                                "modelId",
                                                "srcId",
                                                "destId",
                                                "parTransId",
                                                "sibTransId",
                                                "cxnId",
                                                "presId",
                                                "presLayoutVars",
                                                "Requires",
                                                "Ignorable",
                                                "ProcessContent",
                                                "MustUnderstand",
                                                "PreserveAttributes",
                                                "PreserveElements",
                                                "space",
                                                "lang"};
  if (attribute.starts_with("rsid") || attribute.starts_with("usb") ||
      attribute.starts_with("csb") || attribute == "panose" || element == "panose1") {
    return false;  // revision marks; a font's code pages and its classification, in hex
  }
  if (std::find(std::begin(kTyped), std::end(kTyped), attribute) != std::end(kTyped)) return false;
  // Text in any script but Latin is a person's. ASCII values are the markup's own words
  // (enumerations, style and font names, measures, dates), which the rules for Latin identifiers
  // read as passport numbers, unless they hold what personal data is written in: an e-mail
  // address or a long run of digits (a phone, card or identity number).
  std::size_t digits = 0;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '@') return true;
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
    if (digits >= 6) return true;
  }
  return false;
}

DocxPartRole docx_part_role(std::string_view name) {
  for (const DocxPartEntry& part : kParts) {
    if (matches(part.pattern, name)) return part.role;
  }
  return DocxPartRole::kUnknown;
}

bool apply_docx_inventory(pugi::xml_node root, DocxPartRole role, const DocxInventoryActions& act) {
  InventoryWalk walk(root, role, act);
  for_each_element(root, [&](pugi::xml_node node) { walk.element(node); });
  for (pugi::xml_node node : walk.removed()) node.parent().remove_child(node);
  return walk.changed();
}

}  // namespace velmora
