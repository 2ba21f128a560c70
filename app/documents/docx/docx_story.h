// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "documents/docx/docx_relationships.h"
#include "documents/docx/docx_word_names.h"
#include "documents/text_mask.h"

namespace velmora {

// Where in a .docx package a piece of text sits, beyond the body's own paragraphs and the cells
// of its tables (which are always masked).
enum class DocxPlace {
  kHeaders,
  kFooters,
  kFootnotes,
  kEndnotes,
  kComments,
  kTextBoxes,
  kNestedTables,
  kContentControls,
  kOtherParagraphs,  // of the main part: in custom XML, tracked block-level changes and the like
  kAuthors,          // of comments and tracked changes, with their initials; the creator
  kProperties,
  kGlossary,          // building blocks
  kAlternativeText,   // of pictures and shapes
  kLinks,             // targets and tooltips of links beyond the paragraphs' own
  kFormFields,        // legacy form fields, names and tags of content controls, bookmarks
  kPhoneticGuides,    // ruby
  kMath,              // equations
  kDrawings,          // SmartArt, charts, shapes and WordArt
  kBoundData,         // custom XML items that content controls are bound to
  kSettings,          // document variables and the attached template
  kAlternateContent,  // runs only some readers show
  kThumbnail,         // the picture of the first page
  kEmbedded,          // embedded objects, packages and chunks in other formats
};

// The place as a user reads it in a message ("the headers", "the document properties").
std::string_view docx_place_name(DocxPlace place);

// The place as the review names the part a text comes from (see PiecePlace::part): "header",
// "footnote", … and "other" for the places the review does not tell apart.
std::string_view docx_place_key(DocxPlace place);

// The place as the window names it in Chinese ("页眉", "文档属性").
std::string_view docx_place_chinese(DocxPlace place);

// A masking that is told where each text sits.
using DocxPlaceMask = std::function<MaskedText(DocxPlace, std::u32string_view)>;

// The text-bearing content of one part of a .docx beyond what the main part's body holds: every
// paragraph of a header, footer, the notes or the comments, or of the main part those outside
// the body's own paragraphs and table cells (nested tables, block-level content controls, text
// boxes in both their DrawingML and their VML form), and the author and initials of every
// comment and tracked change in the part.
class DocxStory {
 public:
  // `root`: the part's root element, which must outlive the story. `place`: where every text of
  // the part counts; none for the main part, whose paragraphs count by what holds them and whose
  // body paragraphs and table cells are left to DocxDocument.
  DocxStory(const DocxWordNames& w, pugi::xml_node root, std::optional<DocxPlace> place);

  // Puts each paragraph through `mask` in place, in document order, as DocxParagraph does (text,
  // deleted text, field codes, and the targets of its hyperlinks in `links`, which may be null),
  // then each author and initials value through `mask` with DocxPlace::kAuthors. Passes on what
  // `mask` throws. Returns whether the part changed.
  bool rewrite(const DocxPlaceMask& mask, DocxRelationships* links) const;

 private:
  std::optional<DocxPlace> place_of(pugi::xml_node paragraph) const;

  const DocxWordNames& w_;
  pugi::xml_node root_;
  std::optional<DocxPlace> place_;
};

}  // namespace velmora
