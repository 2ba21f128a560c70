// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "documents/docx/docx_relationships.h"
#include "documents/docx/docx_text_span.h"
#include "documents/docx/docx_word_names.h"
#include "documents/text_mask.h"

namespace velmora {

// One paragraph (w:p) of a part, read and masked in place.
//
// Its text: its runs' text in order, a tab read as U+0009 and a line break (w:br, w:cr) as
// U+000A, a non-breaking hyphen as "-" and an optional hyphen as nothing, including the runs
// inside hyperlinks, smart tags, custom XML, inline content controls, simple fields, tracked
// insertions and moves-to, at any depth. Deleted text, field codes, the properties of these
// containers and whatever sits in other elements (math, alternate content, drawings) are not
// text.
//
// What a reader can still show besides the text is masked with it: the deleted text (tracked
// deletions and moves-from, as one text), the arguments of each field's code (w:instrText, and
// the w:instr of a simple field; see mask_field_code), and the targets of the paragraph's
// external hyperlinks.
class DocxParagraph {
 public:
  DocxParagraph(const DocxWordNames& w, pugi::xml_node paragraph);

  const std::u32string& text() const { return text_.text(); }

  // Passes the text through `mask` and puts each replacement back into the paragraph's own text
  // nodes (see DocxTextSpan); only the spans `mask` returns are replaced, so a paragraph without
  // spans is not touched. Then masks the deleted text and the field codes the same way, and the
  // targets of its hyperlinks in `links` (the relationships of the paragraph's part; may be
  // null). A field code or link target that still holds the text of its field or link as it was
  // before masking gets that text's replacement there too. Returns whether the paragraph changed
  // (a changed link target shows in `links`). Passes on what `mask` throws.
  bool mask(const PieceMask& mask, DocxRelationships* links);

 private:
  enum class Mode { kShown, kDeleted, kMovedAway };
  struct Field {
    DocxTextSpan code;
    bool begun;                // here: its code starts with the field's type
    std::size_t result_begin;  // the field's result in the text, when the paragraph holds it
    std::size_t result_end;
    std::u32string shown;  // its result, trimmed, where the code could spell it out
  };
  // A hyperlink or simple field, with the part of the text it holds.
  struct Holder {
    pugi::xml_node node;
    std::size_t begin;
    std::size_t end;
    std::u32string shown;  // that text, trimmed, where the code or target could spell it out
  };
  struct Frame;

  void read();
  void read_run(pugi::xml_node run, Mode mode);
  void read_field_character(pugi::xml_node field_character);
  Field& open_field(bool begun);
  // [begin, end) of the text, trimmed, when a code or target of `limit` characters could hold
  // it (and nothing otherwise): what masking a field or link code compares the code with.
  std::u32string shown(std::size_t begin, std::size_t end, std::size_t limit) const;
  // The masking of `code`, and then `shown`, the text [begin, end) as it was before masking,
  // where the code still holds it, replaced by what took its place.
  MaskedText mask_code(const SpanMask& mask, std::u32string_view code, std::u32string_view shown,
                       std::size_t begin, std::size_t end) const;

  const DocxWordNames& w_;
  pugi::xml_node paragraph_;
  DocxTextSpan text_;
  DocxTextSpan deleted_;
  std::vector<Field> fields_;
  std::vector<std::size_t> open_fields_;
  std::vector<Holder> links_;
  std::vector<Holder> simple_fields_;
};

}  // namespace velmora
