// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_story.h"

#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "documents/docx/docx_paragraph.h"
#include "documents/docx/docx_xml_part.h"
#include "documents/piece_place.h"

namespace velmora {
namespace {

// Each place as a message names it, as the review names the part a text comes from, and in
// Chinese; in the order of DocxPlace.
struct PlaceNames {
  // The lookups index by the enumerator's value and don't read this; it lets the order of the rows
  // be checked at compile time.
  DocxPlace place;
  std::string_view english;
  // Not unique: many places share "other", so a key can't be turned back into a place.
  std::string_view key;
  std::string_view chinese;
};
constexpr PlaceNames kPlaceNames[] = {
    {DocxPlace::kHeaders, "the headers", "header", "页眉"},
    {DocxPlace::kFooters, "the footers", "footer", "页脚"},
    {DocxPlace::kFootnotes, "the footnotes", "footnote", "脚注"},
    {DocxPlace::kEndnotes, "the endnotes", "endnote", "尾注"},
    {DocxPlace::kComments, "the comments", "comment", "批注"},
    {DocxPlace::kTextBoxes, "the text boxes", "text_box", "文本框"},
    {DocxPlace::kNestedTables, "the nested tables", "table", "嵌套表格"},
    {DocxPlace::kContentControls, "the content controls", "other", "内容控件"},
    {DocxPlace::kOtherParagraphs, "other paragraphs of the document", "other", "文档的其他段落"},
    {DocxPlace::kAuthors, "the authors' names", "author", "作者姓名"},
    {DocxPlace::kProperties, "the document properties", "other", "文档属性"},
    {DocxPlace::kGlossary, "the building blocks", "other", "文档部件"},
    {DocxPlace::kAlternativeText, "the alternative text of pictures and shapes", "other",
     "图片和形状的替换文字"},
    {DocxPlace::kLinks, "link targets and tooltips", "other", "链接地址和屏幕提示"},
    {DocxPlace::kFormFields, "form fields, content-control names and bookmarks", "other",
     "表单域、内容控件名称和书签"},
    {DocxPlace::kPhoneticGuides, "the phonetic guides", "other", "拼音指南"},
    {DocxPlace::kMath, "the equations", "other", "公式"},
    {DocxPlace::kDrawings, "SmartArt, charts and shapes", "other", "SmartArt、图表和形状"},
    {DocxPlace::kBoundData, "the data of bound content controls", "other", "绑定内容控件的数据"},
    {DocxPlace::kSettings, "the document variables and attached template", "other",
     "文档变量和附加模板"},
    {DocxPlace::kAlternateContent, "alternate content", "other", "替换内容"},
    {DocxPlace::kThumbnail, "the thumbnail", "other", "缩略图"},
    {DocxPlace::kEmbedded, "embedded objects and documents", "other", "嵌入的对象和文档"},
};

// Row i must hold the enumerator of value i, and the table must end with kEmbedded. A new
// enumerator therefore goes before kEmbedded, with its row at the same position, or the build
// stops.
constexpr bool in_order() {
  for (std::size_t i = 0; i < std::size(kPlaceNames); ++i) {
    if (static_cast<std::size_t>(kPlaceNames[i].place) != i) return false;
  }
  return std::size(kPlaceNames) == static_cast<std::size_t>(DocxPlace::kEmbedded) + 1;
}
static_assert(in_order());

// The index isn't checked at run time; the assertion above is what makes it fit each enumerator up
// to kEmbedded.
const PlaceNames& names_of(DocxPlace place) { return kPlaceNames[static_cast<std::size_t>(place)]; }

}  // namespace

std::string_view docx_place_name(DocxPlace place) { return names_of(place).english; }

std::string_view docx_place_key(DocxPlace place) { return names_of(place).key; }

std::string_view docx_place_chinese(DocxPlace place) { return names_of(place).chinese; }

// `w` is kept by reference, so it must outlive the story just as the tree must.
DocxStory::DocxStory(const DocxWordNames& w, pugi::xml_node root, std::optional<DocxPlace> place)
    : w_(w), root_(root), place_(place) {}

// None means that the paragraph is the body's own and is left alone here.
std::optional<DocxPlace> DocxStory::place_of(pugi::xml_node paragraph) const {
  if (place_) return place_;
  const pugi::xml_node body = w_.child(root_, "body");
  // Only the unbroken chain body, tbl, tr, tc counts. A row wrapped in a content control has
  // sdtContent as its parent, so its cells are not body cells.
  const auto is_body_cell = [&](pugi::xml_node cell) {
    const pugi::xml_node row = cell.parent();
    const pugi::xml_node table = row.parent();
    return w_.is(row, "tr") && w_.is(table, "tbl") && table.parent() == body;
  };
  const pugi::xml_node parent = paragraph.parent();
  // Only direct children of the body or of a body cell are passed over; a paragraph wrapped in
  // anything else inside them goes on to the search below.
  if (parent == body || (w_.is(parent, "tc") && is_body_cell(parent))) return std::nullopt;
  // The nearest holder decides: a table inside a text box counts as the text box.
  for (pugi::xml_node holder = parent; holder && holder != body; holder = holder.parent()) {
    const std::string_view local = w_.local(holder);
    if (local == "txbxContent") return DocxPlace::kTextBoxes;
    if (local == "sdtContent") return DocxPlace::kContentControls;
    if (local == "tc") {
      // The paragraph sits deeper in this cell, for example in a custom XML element, since direct
      // children were passed over above.
      if (is_body_cell(holder)) return DocxPlace::kOtherParagraphs;
      // A cell inside another cell is a nested table's; a row in a content control is the
      // control's, found further up.
      for (pugi::xml_node above = holder.parent(); above && above != body; above = above.parent()) {
        if (w_.is(above, "tc")) return DocxPlace::kNestedTables;
      }
    }
  }
  // Reached when no holder up to the body decides, as for a paragraph in a block-level custom XML
  // element.
  return DocxPlace::kOtherParagraphs;
}

bool DocxStory::rewrite(const DocxPlaceMask& mask, DocxRelationships* links) const {
  bool changed = false;
  // Comments carry their author's name and initials, and so does every tracked change.
  const std::string author = w_.name("author");
  const std::string initials = w_.name("initials");
  std::vector<pugi::xml_node> paragraphs;
  std::vector<pugi::xml_attribute> authors;
  // Paragraphs and attributes are gathered first and masked afterwards, so that the tree isn't
  // edited while it is being walked.
  for_each_element(root_, [&](pugi::xml_node node) {
    const std::string_view local = w_.local(node);
    if (local.empty()) return;
    if (local == "p") paragraphs.push_back(node);
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      // Names are compared with their prefix, as `w_` spells them. Empty values hold nothing to
      // mask and are left out.
      if (*a.value() && (author == a.name() || initials == a.name())) authors.push_back(a);
    }
  });
  std::map<DocxPlace, std::size_t> numbers;  // paragraphs of each place so far
  for (const pugi::xml_node paragraph : paragraphs) {
    const std::optional<DocxPlace> place = place_of(paragraph);
    if (!place) continue;
    // Numbers start at 1 and run separately for each place: two text-box paragraphs around a
    // nested-table one get 1 and 2, and the table's gets 1. Body paragraphs were skipped before
    // this and take no number. The place is noted before the paragraph is masked.
    note_piece_place(PiecePlace::in_paragraph(docx_place_key(*place), ++numbers[*place]));
    const PieceMask masking = [&](std::u32string text) { return mask(*place, text); };
    // `|=` doesn't short-circuit, so paragraphs after the first changed one are still masked.
    changed |= DocxParagraph(w_, paragraph).mask(masking, links);
  }
  for (pugi::xml_attribute attribute : authors) {
    note_piece_part(docx_place_key(DocxPlace::kAuthors));
    // Decoded so that the offsets in the spans count characters, not UTF-8 bytes.
    const std::u32string before = utf8_to_u32(attribute.value());
    const MaskedText after = mask(DocxPlace::kAuthors, before);
    // Without spans the attribute isn't set at all, so an unmasked name stays as it was read and
    // doesn't mark the part as changed.
    if (!after.spans.empty()) {
      attribute.set_value(DocxXmlPart::text_for_xml(apply_spans(before, after.spans)).c_str());
      changed = true;
    }
  }
  return changed;
}

}  // namespace velmora
