#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "documents/text_mask.h"

namespace velmora {

// The main part of a .docx package (word/document.xml) held in memory. Paragraphs that are
// rewritten change; everything else is written back as it was read (whitespace, declaration,
// namespaces, attribute order), up to the quoting and escaping of attribute values and text.
//
// A paragraph's text: its runs' text in order, a tab read as U+0009 and a line break (w:br, w:cr)
// as U+000A, including the runs inside hyperlinks, smart tags, custom XML, inline content controls,
// simple fields and tracked insertions. Deleted text, field codes and the properties of these
// containers are not text.
//
// Setting it: the content after the paragraph properties becomes one run without character
// formatting holding the new text (tabs as w:tab, line feeds and carriage returns as w:br), split
// only where something that is not text is put back between its characters. The
// containers are dissolved into it, so links, fields and tracked changes are gone (insertions
// accepted, deletions dropped). What is not text is kept at its place relative to the text:
// objects of a run (drawings, pictures, OLE objects, symbols, note and comment references) in a
// run of their own with the original run properties, and bookmarks, comment ranges, permission
// ranges, math and unknown elements as they were. A page or column break (any w:br with
// attributes) whose line feed survived masking is written back as the original break.
class DocxDocument {
 public:
  // Parses the part; `source` names the file in messages. Throws std::runtime_error when the XML
  // is not well-formed or has no document body.
  DocxDocument(std::string xml, const std::filesystem::path& source);
  ~DocxDocument();
  DocxDocument(const DocxDocument&) = delete;
  DocxDocument& operator=(const DocxDocument&) = delete;

  // Passes the text of each visited paragraph to `rewrite` and sets the result as its text:
  // first the paragraphs of the body in document order, then, table by table, row by row and
  // cell by cell, the paragraphs of the cells of the body's tables (tables nested in a cell are
  // not visited). Returns the number of paragraphs visited. Passes on what `rewrite` throws.
  std::size_t rewrite_paragraphs(const TextMask& rewrite);

  // The part as bytes, in the encoding it was read in.
  std::string xml() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
