// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Where in its document a piece of text handed to the mask comes from, as its writer knows it:
// the writers note the place before they hand over the pieces of it, and whoever records pieces
// (the review) reads it while a PiecePlaceScope is open on the thread. Without one, a note costs
// a check and nothing else.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

struct PiecePlace {
  std::size_t page = 0;       // 1-based page of a PDF; 0: none
  std::size_t paragraph = 0;  // 1-based paragraph within its part of a .docx; 0: none
  // The part of a .docx: "body", "table", "header", "footer", "footnote", "endnote", "comment",
  // "text_box", "author", "other"; of a PDF: "document" (its texts beside the pages). Empty: none.
  std::string part;

  static PiecePlace on_page(std::size_t page) { return {page, 0, {}}; }
  static PiecePlace in_paragraph(std::string_view part, std::size_t paragraph) {
    return {0, paragraph, std::string(part)};
  }
  static PiecePlace in_part(std::string_view part) { return {0, 0, std::string(part)}; }
  friend bool operator==(const PiecePlace&, const PiecePlace&) = default;
};

// The place of the pieces handed to the mask from now on, on this thread.
void note_piece_place(PiecePlace place);
// The same for a part as a whole, unless the place noted is in `part` already (a paragraph of it,
// which the pieces then stay in).
void note_piece_part(std::string_view part);

// Records the places noted on this thread while it lives; scopes nest.
class PiecePlaceScope {
 public:
  PiecePlaceScope();
  ~PiecePlaceScope();
  PiecePlaceScope(const PiecePlaceScope&) = delete;
  PiecePlaceScope& operator=(const PiecePlaceScope&) = delete;
  // The place last noted since the scope opened (empty: none noted).
  const PiecePlace& current() const { return place_; }

 private:
  friend void note_piece_place(PiecePlace place);
  friend void note_piece_part(std::string_view part);
  PiecePlace place_;
  PiecePlaceScope* outer_;
};

}  // namespace velmora
