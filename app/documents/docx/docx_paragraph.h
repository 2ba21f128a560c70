#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>

#include "documents/docx/docx_text_span.h"
#include "documents/docx/docx_word_names.h"
#include "documents/text_mask.h"

namespace velmora {

// One paragraph (w:p) of a part, read and masked in place.
//
// Its text: its runs' text in order, a tab read as U+0009 and a line break (w:br, w:cr) as
// U+000A, a non-breaking hyphen as U+2011 and an optional hyphen as U+00AD, including the runs
// inside hyperlinks, smart tags, custom XML, inline content controls, simple fields, tracked
// insertions and moves-to, at any depth. Deleted text, field codes, the properties of these
// containers and whatever sits in other elements (math, alternate content, drawings) are not
// text.
class DocxParagraph {
 public:
  DocxParagraph(const DocxWordNames& w, pugi::xml_node paragraph);

  const std::u32string& text() const { return text_.text(); }

  // Passes the text through `mask` and puts the result back into the paragraph's own text nodes
  // (see DocxTextSpan); a paragraph whose text did not change is not touched. `table_budget` is
  // shared by the paragraphs of a document (see DocxOffsetMap). Passes on what `mask` throws.
  void mask(const TextMask& mask, std::size_t& table_budget);

 private:
  void read();
  void read_run(pugi::xml_node run);

  const DocxWordNames& w_;
  pugi::xml_node paragraph_;
  DocxTextSpan text_;
};

}  // namespace velmora
