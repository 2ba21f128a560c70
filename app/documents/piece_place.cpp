// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/piece_place.h"

#include <utility>

namespace velmora {
namespace {

// Links the scopes open on a thread into a stack through `outer_`; a note reaches the innermost
// one only.
thread_local PiecePlaceScope* t_scope = nullptr;

}  // namespace

PiecePlaceScope::PiecePlaceScope() : outer_(t_scope) { t_scope = this; }

// Scopes must close innermost first, or `t_scope` dangles.
PiecePlaceScope::~PiecePlaceScope() { t_scope = outer_; }

void note_piece_place(PiecePlace place) {
  if (t_scope) t_scope->place_ = std::move(place);
}

void note_piece_part(std::string_view part) {
  if (!t_scope || t_scope->place_.part == part) return;
  t_scope->place_ = PiecePlace::in_part(part);
}

}  // namespace velmora
