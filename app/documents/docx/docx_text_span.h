// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/docx/docx_word_names.h"
#include "documents/text_mask.h"

namespace velmora {

// One text of a part made of pieces spread over its nodes (a paragraph's text over the w:t, w:tab
// and w:br of its runs; a field code over its w:instrText), and the rewrite that puts replacements
// into those same nodes. A replacement goes into the node where the first character it replaces
// stood, and the other characters it replaces leave theirs; characters outside the replaced spans
// never move, and a node none of whose characters is replaced is not touched, nor are the nodes
// between the pieces (run properties, drawings, bookmarks, containers). A replacement put in
// place of a one-character element (a tab whose character was masked) becomes a text element of
// the same run.
class DocxTextSpan {
 public:
  // `controls_as_elements`: the span holds text readers show (run text, deleted text): a tab,
  // line feed or carriage return that the new text brings in is written as w:tab or w:br, and
  // the blanks readers drop at the ends of a text element without xml:space="preserve" are not
  // part of the text. Otherwise (field codes) controls stay characters and every blank counts.
  DocxTextSpan(const DocxWordNames& w, bool controls_as_elements);

  // Appends the character data of `holder` (w:t, w:delText, w:instrText), with line ends read as
  // an XML reader reads them and, for shown text, without the blanks readers drop.
  void add_text(pugi::xml_node holder);
  // Appends the one character `c` that `element` (w:tab, w:br, w:noBreakHyphen) stands for; new
  // text put in its place goes into elements named `text_name` (which must outlive the span).
  void add_character(pugi::xml_node element, char32_t c, const std::string& text_name);

  // The text as read; empty once it is taken.
  const std::u32string& text() const { return text_; }
  bool has_pieces() const { return !pieces_.empty(); }

  // Hands the text over, to a masking that may work in its storage: a paragraph of many
  // megabytes is then never held twice. The pieces keep their places in it.
  std::u32string take_text();

  // Puts `masked`, the masking of the text as read, into the nodes, node by node; does nothing
  // without spans. A span without pieces cannot take text: the caller gives it a node first.
  // Throws std::invalid_argument when the spans do not fit the text, or the masked text is not
  // as long as they make it.
  void rewrite(MaskedText masked);
  // What took the place of the characters [from, to) of the text as read in the rewrite, or
  // nothing when none of them was replaced.
  std::optional<std::u32string> replacement_of(std::size_t from, std::size_t to) const;

 private:
  struct Piece {
    pugi::xml_node node;
    std::size_t begin;
    std::size_t size;
    const std::string* text_name;  // null for a text holder: new text goes into copies of it
    // A text holder's blanks before and after its text that readers do not show.
    std::u32string hidden_lead;
    std::u32string hidden_trail;
  };
  // A span of the rewrite: the characters [start, end) of the text as read became the
  // characters [out_start, out_end) of the masked text. 32 bits count the characters of a part
  // (a few hundred megabytes at most) and keep a span in 16 bytes.
  struct Edit {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t out_start;
    std::uint32_t out_end;
    // The character of the text as read whose node the replacement goes into: the first one it
    // replaces, or for one that replaces nothing, the one before it.
    std::size_t home() const { return start < end || start == 0 ? start : start - 1; }
  };
  struct Token;

  // Rewrites `piece` with the characters [from, to) of the masked text; `edit` is the first
  // edit that may hold one of them.
  void rewrite_piece(const Piece& piece, std::size_t from, std::size_t to, std::size_t edit);
  void emit(const Piece& piece, std::vector<Token>& tokens, std::size_t self) const;
  // `own`: the piece whose node `element` is, whose unshown blanks go back around the text.
  void set_text(pugi::xml_node element, const Token& token, const Piece* own) const;

  const DocxWordNames& w_;
  bool controls_as_elements_;
  std::u32string text_;
  std::size_t size_ = 0;  // characters of the text as read
  std::vector<Piece> pieces_;
  std::u32string after_;  // the masked text of the rewrite
  std::vector<Edit> edits_;
  bool rewritten_ = false;
};

}  // namespace velmora
