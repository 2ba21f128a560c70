// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "documents/docx/docx_story.h"
#include "documents/text_mask.h"

namespace velmora {

class DocxRelationships;

// The main document part of a .docx package held in memory. Paragraphs are masked in place (see
// DocxParagraph): the masked text goes back into the paragraph's own text nodes, so runs and
// their formatting, hyperlinks, fields, tracked changes, content controls, bookmarks, comment
// anchors and drawings keep their place; a paragraph whose text did not change is not touched.
// Everything else is written back as it was read (see DocxXmlPart).
class DocxDocument {
 public:
  // Parses the part `part` of the package `source` (both named in messages). Throws
  // std::runtime_error when the XML is not well-formed or has no document body.
  DocxDocument(std::string xml, const std::filesystem::path& source,
               std::string part = "word/document.xml");
  ~DocxDocument();
  DocxDocument(const DocxDocument&) = delete;
  DocxDocument& operator=(const DocxDocument&) = delete;

  // Passes the text of each visited paragraph to `rewrite` and puts the replacements of the spans
  // it returns in place (with the masked text it returns, which must be what they make of it):
  // first the paragraphs of the body in document order, then, table by table, row by row and
  // cell by cell, the paragraphs of the cells of the body's tables (tables nested in a cell are
  // not visited). Each paragraph's deleted text, field codes and, in `links` (the part's
  // relationships, may be null), hyperlink targets go through `rewrite` after its text. Returns
  // the number of paragraphs visited. Passes on what `rewrite` throws.
  std::size_t rewrite_paragraphs(const PieceMask& rewrite, DocxRelationships* links = nullptr);

  // Thorough mode: the rest of the part, which rewrite_paragraphs leaves alone (see DocxStory):
  // the paragraphs of nested tables, block-level content controls and text boxes, and the
  // authors of tracked changes. Passes on what `rewrite` throws.
  void rewrite_beyond_body(const DocxPlaceMask& rewrite, DocxRelationships* links = nullptr);

  // The part as bytes, in the encoding it was read in.
  std::string xml() const;
  // Whether a rewrite changed anything in the part (a changed link target shows in the links).
  bool changed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
