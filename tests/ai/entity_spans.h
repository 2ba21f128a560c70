// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "ai/entity.h"
#include "common/text.h"

namespace velmora::test {

// An entity as the recognizer tests compare it: its text in UTF-8, its type and its offsets.
struct Span {
  std::string text;
  std::string type;
  std::size_t start;
  std::size_t end;
  friend bool operator==(const Span&, const Span&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "{" << s.text << " " << s.type << " " << s.start << ".." << s.end << "}";
  }
};

inline std::vector<Span> spans(const std::vector<Entity>& entities) {
  std::vector<Span> out;
  for (const auto& e : entities) out.push_back({u32_to_utf8(e.text), e.type, e.start, e.end});
  return out;
}

}  // namespace velmora::test
