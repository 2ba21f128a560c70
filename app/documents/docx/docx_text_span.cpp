// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_text_span.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "documents/docx/docx_xml_part.h"

namespace velmora {
namespace {

bool is_xml_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

bool preserves_space(pugi::xml_node holder) {
  return std::string_view(holder.attribute("xml:space").value()) == "preserve";
}

// Line ends in character data mean a line feed to an XML reader; the parser left them raw.
void append_character_data(std::u32string& text, const char* utf8) {
  if (!std::strchr(utf8, '\r')) {
    append_utf8_decoded(text, utf8);
    return;
  }
  const std::u32string data = utf8_to_u32(utf8);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != U'\r') {
      text += data[i];
    } else if (i + 1 >= data.size() || data[i + 1] != U'\n') {
      text += U'\n';
    }
  }
}

}  // namespace

// What one piece becomes: text, a tab or a break to create, or the piece's own node.
struct DocxTextSpan::Token {
  enum Kind { kText, kTab, kBreak, kSelf } kind;
  std::u32string_view text;  // characters of the masked text, which outlives the token
};

DocxTextSpan::DocxTextSpan(const DocxWordNames& w, bool controls_as_elements)
    : w_(w), controls_as_elements_(controls_as_elements) {}

void DocxTextSpan::add_text(pugi::xml_node holder) {
  // Decoded onto the end of the text itself: a paragraph of many megabytes is not held twice.
  const std::size_t at = text_.size();
  for (pugi::xml_node c = holder.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      append_character_data(text_, c.value());
    }
  }
  const std::u32string_view data = std::u32string_view(text_).substr(at);
  // Readers drop the blanks at the ends of a text element that does not preserve space: they
  // are no characters of the text, or «1381234» and « 5678» in two runs would read as two
  // numbers to the rules while the page shows one.
  std::size_t lead = 0, trail = 0;
  if (controls_as_elements_ && !preserves_space(holder)) {
    while (lead < data.size() && is_xml_space(data[lead])) ++lead;
    while (trail < data.size() - lead && is_xml_space(data[data.size() - 1 - trail])) ++trail;
  }
  const std::size_t size = data.size() - lead - trail;
  if (size > 0) {
    pieces_.push_back({holder, at, size, nullptr, std::u32string(data.substr(0, lead)),
                       std::u32string(data.substr(data.size() - trail))});
  }
  text_.resize(text_.size() - trail);
  text_.erase(at, lead);
  size_ = text_.size();
}

void DocxTextSpan::add_character(pugi::xml_node element, char32_t c, const std::string& text_name) {
  pieces_.push_back({element, text_.size(), 1, &text_name, {}, {}});
  text_ += c;
  size_ = text_.size();
}

std::u32string DocxTextSpan::take_text() { return std::move(text_); }

void DocxTextSpan::rewrite(MaskedText masked) {
  if (masked.spans.empty()) return;
  if (size_ > UINT32_MAX || masked.text.size() > UINT32_MAX) {
    throw std::invalid_argument("a text of a part is too long");
  }
  // The spans are kept as offsets only: their replacements are in the masked text already.
  edits_.reserve(masked.spans.size());
  std::size_t from = 0, out = 0;
  for (const MaskSpan& span : masked.spans) {
    if (span.start < from || span.end < span.start || span.end > size_) {
      throw std::invalid_argument("mask spans must be sorted, disjoint and inside the text");
    }
    out += span.start - from;
    const std::size_t out_end = out + span.replacement.size();
    edits_.push_back({static_cast<std::uint32_t>(span.start), static_cast<std::uint32_t>(span.end),
                      static_cast<std::uint32_t>(out), static_cast<std::uint32_t>(out_end)});
    out = out_end;
    from = span.end;
  }
  if (out + (size_ - from) != masked.text.size()) {
    throw std::invalid_argument("the masked text does not match its spans");
  }
  std::vector<MaskSpan>().swap(masked.spans);
  after_ = std::move(masked.text);
  rewritten_ = true;
  // Each piece takes the characters of the masked text whose home is one of its own: a kept
  // character is its own home, a replacement goes where its edit's home is.
  std::size_t e = 0;  // the next edit
  std::size_t i = 0;  // the next character of the text as read
  std::size_t j = 0;  // the next character of the masked text
  for (const Piece& piece : pieces_) {
    const std::size_t end = piece.begin + piece.size;
    const std::size_t first = j, first_edit = e;
    for (; e < edits_.size() && edits_[e].home() < end; ++e) {
      j = edits_[e].out_end;
      i = edits_[e].end;
    }
    if (i < end) {
      j += end - i;
      i = end;
    }
    if (e != first_edit || j - first != piece.size) rewrite_piece(piece, first, j, first_edit);
  }
}

std::optional<std::u32string> DocxTextSpan::replacement_of(std::size_t from, std::size_t to) const {
  if (!rewritten_ || from >= to) return std::nullopt;
  // The kept characters between edits stand in the masked text shifted by what the edits before
  // them changed.
  const auto kept = [&](std::vector<Edit>::const_iterator next, std::size_t a, std::size_t b) {
    const std::size_t at =
        next == edits_.end() ? after_.size() - (size_ - a) : next->out_start - (next->start - a);
    return std::u32string_view(after_).substr(at, b - a);
  };
  // The first edit that is not wholly before the range, replacement included.
  auto e = std::partition_point(edits_.begin(), edits_.end(), [&](const Edit& edit) {
    return edit.end <= from && edit.home() < from;
  });
  std::u32string out;
  bool changed = false;
  std::size_t i = from;
  for (; e != edits_.end() && e->home() < to; ++e) {
    if (e->start > i) out += kept(e, i, e->start);
    if (e->home() >= from) {
      out += std::u32string_view(after_).substr(e->out_start, e->out_end - e->out_start);
    }
    changed = true;
    i = std::max<std::size_t>(i, e->end);
  }
  if (!changed) return std::nullopt;
  if (i < to) out += kept(e, i, to);
  return out;
}

void DocxTextSpan::rewrite_piece(const Piece& piece, std::size_t from, std::size_t to,
                                 std::size_t edit) {
  const bool holder = piece.text_name == nullptr;
  const std::u32string_view after(after_);
  std::vector<Token> tokens;
  std::size_t self = std::u32string::npos;
  for (std::size_t k = from; k < to; ++k) {
    while (edit < edits_.size() && edits_[edit].out_end <= k) ++edit;
    const bool kept = edit == edits_.size() || k < edits_[edit].out_start;
    const char32_t c = after[k];
    if (!holder && kept) {
      self = tokens.size();
      tokens.push_back({Token::kSelf, {}});
      continue;
    }
    if (!kept && controls_as_elements_ && (c == U'\t' || c == U'\n' || c == U'\r')) {
      tokens.push_back({c == U'\t' ? Token::kTab : Token::kBreak, {}});
      continue;
    }
    if (tokens.empty() || tokens.back().kind != Token::kText) {
      if (holder && self == std::u32string::npos) self = tokens.size();
      tokens.push_back({Token::kText, after.substr(k, 0)});
    }
    // A token's characters follow each other in the masked text.
    std::u32string_view& text = tokens.back().text;
    text = std::u32string_view(text.data(), text.size() + 1);
  }
  emit(piece, tokens, self);
}

void DocxTextSpan::emit(const Piece& piece, std::vector<Token>& tokens, std::size_t self) const {
  const pugi::xml_node node = piece.node;
  pugi::xml_node parent = node.parent();
  const auto create = [&](const Token& token, pugi::xml_node at, bool before) {
    const auto place = [&](const char* name) {
      return before ? parent.insert_child_before(name, at) : parent.insert_child_after(name, at);
    };
    switch (token.kind) {
      case Token::kTab:
        return place(w_.tab.c_str());
      case Token::kBreak:
        return place(w_.line_break.c_str());
      case Token::kSelf:
        break;
      case Token::kText: {
        pugi::xml_node text = place(piece.text_name ? piece.text_name->c_str() : node.name());
        if (!piece.text_name) {
          for (const pugi::xml_attribute attribute : node.attributes()) {
            text.append_attribute(attribute.name()) = attribute.value();
          }
        }
        set_text(text, token, nullptr);
        return text;
      }
    }
    return pugi::xml_node();
  };
  const std::size_t count = tokens.size();
  const std::size_t first_after = self == std::u32string::npos ? count : self + 1;
  for (std::size_t k = 0; k < std::min(self, count); ++k) create(tokens[k], node, true);
  if (self == std::u32string::npos) {
    parent.remove_child(node);
    return;
  }
  if (tokens[self].kind == Token::kText) set_text(node, tokens[self], &piece);
  pugi::xml_node cursor = node;
  for (std::size_t k = first_after; k < count; ++k) cursor = create(tokens[k], cursor, false);
}

void DocxTextSpan::set_text(pugi::xml_node element, const Token& token, const Piece* own) const {
  const std::u32string_view text = token.text;
  // Field codes are read with every blank, and written so.
  std::u32string_view lead, trail;
  if (controls_as_elements_ && !text.empty() &&
      (is_xml_space(text.front()) || is_xml_space(text.back()))) {
    // Blanks at the ends of the visible text need xml:space="preserve" to be seen; the blanks
    // readers never showed are then left out, so that they stay unseen.
    if (!preserves_space(element)) {
      pugi::xml_attribute space = element.attribute("xml:space");
      if (!space) space = element.append_attribute("xml:space");
      space = "preserve";
    }
  } else if (controls_as_elements_ && !text.empty() && own) {
    lead = own->hidden_lead;
    trail = own->hidden_trail;
  }
  // Sized once: the text of a long paragraph is written straight into it.
  std::string xml;
  xml.reserve(DocxXmlPart::text_for_xml_size(lead) + DocxXmlPart::text_for_xml_size(text) +
              DocxXmlPart::text_for_xml_size(trail));
  for (const std::u32string_view part : {lead, text, trail}) {
    DocxXmlPart::append_text_for_xml(xml, part);
  }
  // The element's own character data takes the new text: pugixml writes it over the document's
  // buffer where it fits there, so that a long text is not held once more in the document.
  pugi::xml_node data;
  for (pugi::xml_node child = element.first_child(); child;) {
    const pugi::xml_node next = child.next_sibling();
    if (!data && !xml.empty() && child.type() == pugi::node_pcdata) {
      data = child;
    } else {
      element.remove_child(child);
    }
    child = next;
  }
  if (xml.empty()) return;
  if (!data) data = element.append_child(pugi::node_pcdata);
  data.set_value(xml.c_str(), xml.size());
}

}  // namespace velmora
