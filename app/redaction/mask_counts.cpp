// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/mask_counts.h"

#include <algorithm>

#include "redaction/pattern_rules.h"

namespace velmora {

MaskCounts::MaskCounts() {
  for (const char* type : {"name", "organization", "company", "government"}) {
    entries_.emplace_back(type, 0);
  }
  entries_.emplace_back(kWordTable, 0);
  // Seeding from the rule table gives the same names that `PatternRules::apply` passes to `add`,
  // so its counts land in these slots and keep the rules' order.
  for (const auto& [rule, expression] : PatternRules::patterns()) entries_.emplace_back(rule, 0);
}

void MaskCounts::add(std::string_view kind, std::size_t n) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [kind](const Entry& entry) { return entry.first == kind; });
  if (it == entries_.end()) {
    // Appending leaves the seeded order intact, but the place of a later kind depends on when it
    // was first added, which the member-wise equality also compares.
    entries_.emplace_back(kind, n);
  } else {
    it->second += n;
  }
}

std::size_t MaskCounts::count(std::string_view kind) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [kind](const Entry& entry) { return entry.first == kind; });
  return it == entries_.end() ? 0 : it->second;
}

std::size_t MaskCounts::total() const {
  std::size_t sum = 0;
  for (const auto& [kind, n] : entries_) sum += n;
  return sum;
}

MaskCounts& MaskCounts::operator+=(const MaskCounts& other) {
  for (const auto& [kind, n] : other.entries_) {
    // Skipping zeros keeps a kind that only `other` knows from being appended with nothing to
    // count, which would make otherwise equal counts differ.
    if (n) add(kind, n);
  }
  return *this;
}

MaskCounts count_spans(const std::vector<MaskSpan>& spans) {
  MaskCounts counts;
  for (const MaskSpan& span : spans) counts.add(span.kind);
  return counts;
}

std::string describe_counts(const MaskCounts& counts) {
  std::string out;
  for (const auto& [kind, n] : counts.entries()) {
    // Zero entries are dropped before the separator is written: with name 1, organization 0 and
    // phone 3 the result is "1 name, 3 phone".
    if (n == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + kind;
  }
  return out.empty() ? "nothing" : out;
}

}  // namespace velmora
