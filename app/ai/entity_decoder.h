// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "ai/entity.h"

namespace velmora {

// True for the four categories the recognizer reports: "organization", "name", "company",
// "government" (exact, case-sensitive).
bool is_target_category(std::string_view category);

// Merges the entities of all chunks: sorts them by start (stable, so equal starts keep the order
// found), then keeps, of entities sharing a start, the first-found one with the greatest end, and
// drops every entity that begins inside a kept one, even when it reaches further. Types play no
// part. The result is ordered by start and holds no two overlapping entities.
std::vector<Entity> merge_chunk_entities(std::vector<Entity> found);

// The entities to mask for the entities of all chunks (`found`, as for merge_chunk_entities):
// every character that any chunk put inside a target entity is covered. Entities that overlap,
// directly or through others, become one entity over all of them, with the type of the one
// merge_chunk_entities keeps first among them and its text taken from `text`; an entity that
// overlaps nothing stays as it is. Ordered by start, no two overlapping; each result covers at
// least what merge_chunk_entities keeps there. Throws std::out_of_range when an entity lies
// outside `text`.
std::vector<Entity> cover_chunk_entities(std::u32string_view text, std::vector<Entity> found);

// Turns a run of labelled tokens into entities (BIO decoding). Labels are "O" or
// "{prefix}-{category}" split at the first hyphen; at most one entity is open at a time, and
// closing it appends it to the output list, its end moved past the combining marks (Mn, Mc, Me)
// that follow its last character. The text and the output list are borrowed and must
// outlive the decoder.
class EntityDecoder {
 public:
  EntityDecoder(std::u32string_view text, std::vector<Entity>& out) : text_(text), out_(out) {}

  // Reads one token with its label and its code-point offsets [a, b) into the text. Throws
  // std::out_of_range when the offsets lie outside the text.
  void feed(std::string_view label, std::size_t a, std::size_t b);
  // Closes the open entity, if any, taking in the combining marks that follow it.
  void close();

 private:
  void open(std::string_view category, std::size_t a, std::size_t b);

  std::u32string_view text_;
  std::vector<Entity>& out_;
  std::optional<Entity> current_;
};

}  // namespace velmora
