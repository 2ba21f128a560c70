// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_story.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "documents/docx/docx_paragraph.h"
#include "documents/docx/docx_xml_part.h"
#include "documents/piece_place.h"

namespace velmora {
namespace {}  // namespace

std::string_view docx_place_name(DocxPlace place) {
  switch (place) {
    case DocxPlace::kHeaders:
      return "the headers";
    case DocxPlace::kFooters:
      return "the footers";
    case DocxPlace::kFootnotes:
      return "the footnotes";
    case DocxPlace::kEndnotes:
      return "the endnotes";
    case DocxPlace::kComments:
      return "the comments";
    case DocxPlace::kTextBoxes:
      return "the text boxes";
    case DocxPlace::kNestedTables:
      return "the nested tables";
    case DocxPlace::kContentControls:
      return "the content controls";
    case DocxPlace::kOtherParagraphs:
      return "other paragraphs of the document";
    case DocxPlace::kAuthors:
      return "the authors' names";
    case DocxPlace::kProperties:
      return "the document properties";
    case DocxPlace::kGlossary:
      return "the building blocks";
    case DocxPlace::kAlternativeText:
      return "the alternative text of pictures and shapes";
    case DocxPlace::kLinks:
      return "link targets and tooltips";
    case DocxPlace::kFormFields:
      return "form fields, content-control names and bookmarks";
    case DocxPlace::kPhoneticGuides:
      return "the phonetic guides";
    case DocxPlace::kMath:
      return "the equations";
    case DocxPlace::kDrawings:
      return "SmartArt, charts and shapes";
    case DocxPlace::kBoundData:
      return "the data of bound content controls";
    case DocxPlace::kSettings:
      return "the document variables and attached template";
    case DocxPlace::kAlternateContent:
      return "alternate content";
    case DocxPlace::kThumbnail:
      return "the thumbnail";
    case DocxPlace::kEmbedded:
      return "embedded objects and documents";
  }
  return "the document";
}

DocxStory::DocxStory(const DocxWordNames& w, pugi::xml_node root, std::optional<DocxPlace> place)
    : w_(w), root_(root), place_(place) {}

std::optional<DocxPlace> DocxStory::place_of(pugi::xml_node paragraph) const {
  if (place_) return place_;
  const pugi::xml_node body = w_.child(root_, "body");
  const auto is_body_cell = [&](pugi::xml_node cell) {
    const pugi::xml_node row = cell.parent();
    const pugi::xml_node table = row.parent();
    return w_.is(row, "tr") && w_.is(table, "tbl") && table.parent() == body;
  };
  const pugi::xml_node parent = paragraph.parent();
  if (parent == body || (w_.is(parent, "tc") && is_body_cell(parent))) return std::nullopt;
  // The nearest holder decides: a table inside a text box counts as the text box.
  for (pugi::xml_node holder = parent; holder && holder != body; holder = holder.parent()) {
    const std::string_view local = w_.local(holder);
    if (local == "txbxContent") return DocxPlace::kTextBoxes;
    if (local == "sdtContent") return DocxPlace::kContentControls;
    if (local == "tc") {
      if (is_body_cell(holder)) return DocxPlace::kOtherParagraphs;
      // A cell inside another cell is a nested table's; a row in a content control is the
      // control's, found further up.
      for (pugi::xml_node above = holder.parent(); above && above != body; above = above.parent()) {
        if (w_.is(above, "tc")) return DocxPlace::kNestedTables;
      }
    }
  }
  return DocxPlace::kOtherParagraphs;
}

std::string_view docx_place_key(DocxPlace place) {
  switch (place) {
    case DocxPlace::kHeaders:
      return "header";
    case DocxPlace::kFooters:
      return "footer";
    case DocxPlace::kFootnotes:
      return "footnote";
    case DocxPlace::kEndnotes:
      return "endnote";
    case DocxPlace::kComments:
      return "comment";
    case DocxPlace::kTextBoxes:
      return "text_box";
    case DocxPlace::kNestedTables:
      return "table";
    case DocxPlace::kAuthors:
      return "author";
    default:
      return "other";
  }
}

bool DocxStory::rewrite(const DocxPlaceMask& mask, DocxRelationships* links) const {
  bool changed = false;
  // Comments carry their author's name and initials, and so does every tracked change.
  const std::string author = w_.name("author");
  const std::string initials = w_.name("initials");
  std::vector<pugi::xml_node> paragraphs;
  std::vector<pugi::xml_attribute> authors;
  for_each_element(root_, [&](pugi::xml_node node) {
    const std::string_view local = w_.local(node);
    if (local.empty()) return;
    if (local == "p") paragraphs.push_back(node);
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      if (*a.value() && (author == a.name() || initials == a.name())) authors.push_back(a);
    }
  });
  std::map<DocxPlace, std::size_t> numbers;  // paragraphs of each place so far
  for (const pugi::xml_node paragraph : paragraphs) {
    const std::optional<DocxPlace> place = place_of(paragraph);
    if (!place) continue;
    note_piece_place(PiecePlace::in_paragraph(docx_place_key(*place), ++numbers[*place]));
    const PieceMask masking = [&](std::u32string text) { return mask(*place, text); };
    changed |= DocxParagraph(w_, paragraph).mask(masking, links);
  }
  for (pugi::xml_attribute attribute : authors) {
    note_piece_part(docx_place_key(DocxPlace::kAuthors));
    const std::u32string before = utf8_to_u32(attribute.value());
    const MaskedText after = mask(DocxPlace::kAuthors, before);
    if (!after.spans.empty()) {
      attribute.set_value(DocxXmlPart::text_for_xml(apply_spans(before, after.spans)).c_str());
      changed = true;
    }
  }
  return changed;
}

}  // namespace velmora
