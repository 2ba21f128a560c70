// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_document.h"

#include <pugixml.hpp>

#include <utility>

#include "documents/docx/docx_paragraph.h"
#include "documents/docx/docx_word_names.h"
#include "documents/docx/docx_xml_part.h"
#include "documents/piece_place.h"

namespace velmora {
namespace fs = std::filesystem;
// Parses one XML part, rewrites its text in place and writes it out again. The constructor finds
// the body, which rewrite_paragraphs walks paragraph by paragraph, while rewrite_beyond_body
// starts from the root. Both add their result to the one changed flag.
struct DocxDocument::Impl {
  Impl(std::string xml, std::string part, const fs::path& source)
      : part(std::move(xml), std::move(part), source), w(this->part.root()) {}

  // Must stay declared before w, which is built from its root.
  DocxXmlPart part;
  DocxWordNames w;
  pugi::xml_node body;
  bool changed = false;
};

DocxDocument::DocxDocument(std::string xml, const fs::path& source, std::string part)
    : impl_(std::make_unique<Impl>(std::move(xml), std::move(part), source)) {
  const pugi::xml_node root = impl_->part.root();
  if (!impl_->w.is(root, "document") || !(impl_->body = impl_->w.child(root, "body"))) {
    impl_->part.fail("has no document body");
  }
}

// Defined here because unique_ptr needs the complete Impl to delete it.
DocxDocument::~DocxDocument() = default;

std::size_t DocxDocument::rewrite_paragraphs(const PieceMask& rewrite, DocxRelationships* links) {
  const DocxWordNames& w = impl_->w;
  std::size_t visited = 0;
  // Numbered as a reader finds them: the body's paragraphs, then the paragraphs of its tables.
  std::size_t number = 0;
  const char* part = "body";
  // Reads part and number by reference, so the table pass below changes both for it.
  const auto visit = [&](pugi::xml_node paragraph) {
    note_piece_place(PiecePlace::in_paragraph(part, ++number));
    // The |= always runs mask; a short-circuiting || would skip every paragraph after the first
    // change.
    impl_->changed |= DocxParagraph(w, paragraph).mask(rewrite, links);
    ++visited;
  };
  const pugi::xml_node body = impl_->body;
  for (pugi::xml_node p = body.first_child(); p; p = p.next_sibling()) {
    if (w.is(p, "p")) visit(p);
  }
  // Numbering restarts once for all tables together: three body paragraphs and two tables with two
  // each give body 1 to 3, table 1 to 4, and 7 visited.
  number = 0;
  part = "table";
  for (pugi::xml_node table = body.first_child(); table; table = table.next_sibling()) {
    if (!w.is(table, "tbl")) continue;
    for (pugi::xml_node row = table.first_child(); row; row = row.next_sibling()) {
      if (!w.is(row, "tr")) continue;
      for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
        if (!w.is(cell, "tc")) continue;
        for (pugi::xml_node p = cell.first_child(); p; p = p.next_sibling()) {
          if (w.is(p, "p")) visit(p);
        }
      }
    }
  }
  return visited;
}

void DocxDocument::rewrite_beyond_body(const DocxPlaceMask& rewrite, DocxRelationships* links) {
  impl_->changed |= DocxStory(impl_->w, impl_->part.root(), std::nullopt).rewrite(rewrite, links);
}

std::string DocxDocument::xml() const { return impl_->part.xml(); }

bool DocxDocument::changed() const { return impl_->changed; }

}  // namespace velmora
