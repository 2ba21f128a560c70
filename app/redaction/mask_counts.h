// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/text_mask.h"

namespace velmora {

// How many times each kind of masking replaced something: each entity type of the recognizer, the
// word table, each of the ten pattern rules. Counts only, never the masked text. Belongs to one
// caller (one text, one file), so it needs no lock.
class MaskCounts {
 public:
  using Entry = std::pair<std::string, std::size_t>;

  // The word table's kind.
  static constexpr std::string_view kWordTable = "word_table";

  // Every kind at zero, in the order of report: the entity types "name", "organization",
  // "company", "government"; "word_table"; then the rules in their order of application.
  MaskCounts();

  // Adds `n` to `kind`; a kind not known yet is added at the end.
  void add(std::string_view kind, std::size_t n = 1);
  // The count of `kind` (0 for a kind never added).
  std::size_t count(std::string_view kind) const;
  // The sum over every kind.
  std::size_t total() const;
  // Every kind with its count, zeros included, in the order of report.
  const std::vector<Entry>& entries() const { return entries_; }

  MaskCounts& operator+=(const MaskCounts& other);
  friend bool operator==(const MaskCounts&, const MaskCounts&) = default;

 private:
  std::vector<Entry> entries_;
};

// What the spans of one masked text replaced: one per span, under its kind. (A match that a line
// break inside it splits into two spans counts twice.)
MaskCounts count_spans(const std::vector<MaskSpan>& spans);

// The kinds with a count, in the order of report: "3 phone, 1 identity_card, 2 name"; "nothing"
// when every count is zero.
std::string describe_counts(const MaskCounts& counts);

}  // namespace velmora
