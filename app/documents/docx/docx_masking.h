// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/docx/docx_story.h"
#include "documents/text_mask.h"

namespace velmora {

// What the masking of a .docx covers beyond the paragraphs of the main part's body and of its
// tables' cells, and how what it leaves is looked at.
struct DocxMaskOptions {
  // Thorough mode: every paragraph of the headers, footers, footnotes, endnotes and comments, and
  // of the main part's nested tables, block-level content controls and text boxes, goes through
  // the masking too, with its deleted text, field codes and link targets; so do the document
  // properties that can name a person (see mask_properties), and every other place the inventory
  // (see docx_inventory) lists is masked, or emptied. The authors of comments and tracked changes,
  // their initials, the names and accounts of Word's list of comment authors (the people part),
  // the creator and the last editor become "作者1", "作者2", … one label per distinct name across
  // the package. The thumbnail is replaced by a blank picture, the zip comments are left out,
  // bookmarks whose names hold something to mask are renamed with every reference to them, and
  // embedded parts are masked where they are text and otherwise removed (see
  // clear_embedded_parts). Only the parts that change are rewritten; every other entry is copied
  // byte for byte.
  bool thorough = false;
  // When thorough mode is off: how many items the masking would change in a text. The places
  // thorough mode would mask are scanned with it; empty means no scan.
  std::function<std::size_t(std::u32string_view)> leak_scan;
};

// What a written .docx still holds that the masking did not change, by place and count, never
// as text.
struct DocxLeaks {
  // True when thorough mode wrote the file: `places` are then the places it only looks at.
  bool thorough = false;
  // The places that hold something the masking would change, or a person's name, with how many
  // items, in the order of DocxPlace.
  std::vector<std::pair<DocxPlace, std::size_t>> places;
  // Parts that could not be read for the scan (they were copied as they are).
  std::vector<std::string> unreadable_parts;
  // Text in places the reader does not know (unknown parts, unknown elements, attributes the
  // scan flags that the inventory does not list, and zip comments when they are kept), in both
  // modes.
  std::size_t unread_items = 0;
  // What thorough mode removed, for the summary ("the thumbnail", "the zip comment", "the
  // embedded object 'word/embeddings/oleObject1.bin' (its picture kept)").
  std::vector<std::string> removed;

  bool empty() const {
    return places.empty() && unreadable_parts.empty() && unread_items == 0 && removed.empty();
  }
};

// Writes the masked copy of the .docx package `input_path` to `output_path`: the paragraphs of the
// main document (the part the package's officeDocument relationship names) go through `mask`,
// and in thorough mode everything `options` lists; every other entry is copied byte for byte.
// Only the spans `mask` returns are replaced, each where its first character stood (see
// DocxTextSpan); the masked text it returns with them must be what they make of the text.
// Returns what the leak scan found (in thorough mode: what it only looked at, what it does not
// read and what it removed; without a scan, only what it does not read). Throws
// std::runtime_error with a message for the user when the package or a part to be masked cannot
// be read or written or any entry is damaged, and whatever `mask` or the scan throws.
DocxLeaks mask_docx_file(const std::filesystem::path& input_path,
                         const std::filesystem::path& output_path, const PieceMask& mask,
                         const DocxMaskOptions& options = {});

}  // namespace velmora
