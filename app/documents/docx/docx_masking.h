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
  // properties that can name a person (see mask_properties). The authors of comments and tracked
  // changes and their initials become "***", and so do the names and accounts of Word's list of
  // comment authors (the people part). Only the parts that change are rewritten.
  bool thorough = false;
  // When thorough mode is off: how many items the masking would change in a text. The places
  // thorough mode would mask are scanned with it; empty means no scan.
  std::function<std::size_t(std::u32string_view)> leak_scan;
};

// What a scan found left unmasked in a written .docx.
struct DocxLeaks {
  // The places that hold something the masking would change, with how many items, in the order
  // of DocxPlace.
  std::vector<std::pair<DocxPlace, std::size_t>> places;
  // Parts that could not be read for the scan (they were copied as they are).
  std::vector<std::string> unreadable_parts;

  bool empty() const { return places.empty() && unreadable_parts.empty(); }
};

// Writes the masked copy of the .docx package `input_path` to `output_path`: the paragraphs of the
// main document (the part the package's officeDocument relationship names) go through `mask`,
// and in thorough mode everything `options` lists; every other entry is copied byte for byte.
// Only the spans `mask` returns are replaced, each where its first character stood (see
// DocxTextSpan): a mask that drops some of its spans gets the input with just the others
// replaced.
// Returns what the leak scan found (nothing in thorough mode or without a scan). Throws
// std::runtime_error with a message for the user when the package or a part to be masked cannot
// be read or written or any entry is damaged, and whatever `mask` or the scan throws.
DocxLeaks mask_docx_file(const std::filesystem::path& input_path,
                         const std::filesystem::path& output_path, const SpanMask& mask,
                         const DocxMaskOptions& options = {});

}  // namespace velmora
