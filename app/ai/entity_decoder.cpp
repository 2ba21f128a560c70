// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ai/entity_decoder.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace velmora {

namespace {

// Marks that combine with the character before them (Mn, Mc, Me). The tokenizer strips accents, so
// no token covers a mark after a name's last character; it still belongs to that character.
bool is_combining_mark(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_target_category(std::string_view category) {
  return category == "organization" || category == "name" || category == "company" ||
         category == "government";
}

void EntityDecoder::feed(std::string_view label, std::size_t a, std::size_t b) {
  if (label == "O") {
    close();
    return;
  }
  const std::size_t hyphen = label.find('-');
  const std::string_view prefix = hyphen == std::string_view::npos ? "" : label.substr(0, hyphen);
  const std::string_view category =
      hyphen == std::string_view::npos ? "O" : label.substr(hyphen + 1);
  if (!is_target_category(category)) {
    close();
    return;
  }
  if (prefix == "I" && current_ && current_->type == category) {
    // Extending covers whatever lies between the tokens, blanks included.
    if (b > text_.size() || b < current_->start) {
      throw std::out_of_range("token offsets outside the text");
    }
    current_->end = b;
    current_->text = std::u32string(text_.substr(current_->start, b - current_->start));
    return;
  }
  // "B", an "I" that cannot continue the open entity, or any other prefix: a new entity.
  close();
  open(category, a, b);
}

void EntityDecoder::open(std::string_view category, std::size_t a, std::size_t b) {
  if (a > b || b > text_.size()) throw std::out_of_range("token offsets outside the text");
  current_ = Entity{std::u32string(text_.substr(a, b - a)), std::string(category), a, b};
}

void EntityDecoder::close() {
  if (!current_) return;
  // A mask that stopped before the marks would leave them on its last asterisk.
  std::size_t end = current_->end;
  while (end < text_.size() && is_combining_mark(text_[end])) ++end;
  if (end != current_->end) {
    current_->end = end;
    current_->text = std::u32string(text_.substr(current_->start, end - current_->start));
  }
  out_.push_back(std::move(*current_));
  current_.reset();
}

std::vector<Entity> merge_chunk_entities(std::vector<Entity> found) {
  std::stable_sort(found.begin(), found.end(),
                   [](const Entity& a, const Entity& b) { return a.start < b.start; });
  std::vector<Entity> unique_entities;
  for (Entity& next : found) {
    if (unique_entities.empty()) {
      unique_entities.push_back(std::move(next));
      continue;
    }
    Entity& kept = unique_entities.back();
    if (next.start == kept.start) {
      if (next.end > kept.end) kept = std::move(next);
    } else if (next.start < kept.end) {
      continue;
    } else {
      unique_entities.push_back(std::move(next));
    }
  }
  return unique_entities;
}

std::vector<Entity> cover_chunk_entities(std::u32string_view text, std::vector<Entity> found) {
  std::vector<Entity> kept = merge_chunk_entities(found);
  std::stable_sort(found.begin(), found.end(),
                   [](const Entity& a, const Entity& b) { return a.start < b.start; });
  std::vector<Entity> out;
  std::size_t next_kept = 0;
  for (std::size_t i = 0; i < found.size();) {
    // One run of entities that overlap one another, directly or through others. It begins with
    // the entity the merge kept there (the merge keeps the first-found longest of equal starts).
    const std::size_t first = i;
    const std::size_t start = found[i].start;
    std::size_t end = found[i].end;
    for (++i; i < found.size() && found[i].start < end; ++i) end = std::max(end, found[i].end);
    if (end > text.size() || start > end) throw std::out_of_range("entity outside the text");
    while (next_kept < kept.size() && kept[next_kept].start < start) ++next_kept;
    Entity covering = next_kept < kept.size() && kept[next_kept].start == start
                          ? std::move(kept[next_kept])
                          : std::move(found[first]);
    if (covering.end != end) {
      covering.end = end;
      covering.text = std::u32string(text.substr(start, end - start));
    }
    out.push_back(std::move(covering));
    while (next_kept < kept.size() && kept[next_kept].start < end) ++next_kept;
  }
  return out;
}

}  // namespace velmora
