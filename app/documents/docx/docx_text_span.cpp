// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_text_span.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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
    // Decoded a slice at a time straight onto the text, so that a long text is not held a second
    // time as a whole: a slice ends before a lead byte, which never belongs to the sequence
    // before it, so the slices decode as the whole does.
    constexpr std::size_t kSlice = 16 * 1024;
    std::string_view bytes(utf8);
    if (bytes.size() > kSlice) text.reserve(text.size() + bytes.size());
    std::unique_ptr<char32_t[]> decoded;
    while (!bytes.empty()) {
      std::size_t cut = bytes.size();
      if (cut > kSlice) {
        cut = kSlice;
        for (int back = 0; back < 3 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80;
             ++back) {
          --cut;
        }
      }
      if (!decoded) decoded = std::make_unique_for_overwrite<char32_t[]>(kSlice);
      const char32_t* end = decode_utf8_to(bytes.substr(0, cut), decoded.get());
      text.append(decoded.get(), static_cast<std::size_t>(end - decoded.get()));
      bytes.remove_prefix(cut);
    }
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
  std::u32string_view text;  // characters of the rewritten text, which outlives the token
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
}

void DocxTextSpan::add_character(pugi::xml_node element, char32_t c, const std::string& text_name) {
  pieces_.push_back({element, text_.size(), 1, &text_name, {}, {}});
  text_ += c;
}

void DocxTextSpan::rewrite(const std::vector<MaskSpan>& spans) {
  if (spans.empty()) return;
  after_ = apply_spans(text_, spans);
  // Each character of the new text gets a home, the character of the old text whose node it
  // goes into: a character outside the spans is its own home; a replacement goes where the first
  // character it replaces stood, and one that replaces nothing after the character before it.
  // A part is at most a few hundred megabytes, far fewer characters than 32 bits count.
  if (text_.size() > UINT32_MAX) throw std::invalid_argument("a text of a part is too long");
  homes_.resize(after_.size());
  std::vector<bool> kept(after_.size(), true);
  std::size_t j = 0, from = 0;
  for (const MaskSpan& span : spans) {
    for (; from < span.start; ++from) homes_[j++] = static_cast<std::uint32_t>(from);
    const std::size_t home = span.start < span.end || span.start == 0 ? span.start : span.start - 1;
    for (std::size_t k = 0; k < span.replacement.size(); ++k) {
      kept[j] = false;
      homes_[j++] = static_cast<std::uint32_t>(std::min(home, text_.size() - 1));
    }
    from = span.end;
  }
  for (; from < text_.size(); ++from) homes_[j++] = static_cast<std::uint32_t>(from);
  rewritten_ = true;
  j = 0;
  for (const Piece& piece : pieces_) {
    const std::size_t first = j;
    while (j < after_.size() && homes_[j] < piece.begin + piece.size) ++j;
    bool same = j - first == piece.size;
    for (std::size_t k = first; same && k < j; ++k) same = kept[k];
    if (!same) rewrite_piece(piece, after_, first, j, kept);
  }
}

std::u32string DocxTextSpan::replacement_of(std::size_t from, std::size_t to) const {
  if (!rewritten_) return text_.substr(from, to - from);
  std::u32string out;
  for (std::size_t j = 0; j < after_.size(); ++j) {
    if (homes_[j] >= from && homes_[j] < to) out += after_[j];
  }
  return out;
}

void DocxTextSpan::rewrite_piece(const Piece& piece, std::u32string_view after, std::size_t from,
                                 std::size_t to, const std::vector<bool>& kept) {
  const bool holder = piece.text_name == nullptr;
  std::vector<Token> tokens;
  std::size_t self = std::u32string::npos;
  for (std::size_t k = from; k < to; ++k) {
    const char32_t c = after[k];
    if (!holder && kept[k]) {
      self = tokens.size();
      tokens.push_back({Token::kSelf, {}});
      continue;
    }
    if (!kept[k] && controls_as_elements_ && (c == U'\t' || c == U'\n' || c == U'\r')) {
      tokens.push_back({c == U'\t' ? Token::kTab : Token::kBreak, {}});
      continue;
    }
    if (tokens.empty() || tokens.back().kind != Token::kText) {
      if (holder && self == std::u32string::npos) self = tokens.size();
      tokens.push_back({Token::kText, after.substr(k, 0)});
    }
    // A token's characters follow each other in the rewritten text.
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
  // Written as UTF-8 straight from the rewritten text, a part at a time, so that a long text is
  // not copied once more on its way into the node.
  std::string xml;
  // Field codes are read with every blank, and written so.
  if (controls_as_elements_ && !text.empty() &&
      (is_xml_space(text.front()) || is_xml_space(text.back()))) {
    // Blanks at the ends of the visible text need xml:space="preserve" to be seen; the blanks
    // readers never showed are then left out, so that they stay unseen.
    if (!preserves_space(element)) {
      pugi::xml_attribute space = element.attribute("xml:space");
      if (!space) space = element.append_attribute("xml:space");
      space = "preserve";
    }
    xml = DocxXmlPart::text_for_xml(text);
  } else if (controls_as_elements_ && !text.empty() && own) {
    xml = DocxXmlPart::text_for_xml(own->hidden_lead);
    xml += DocxXmlPart::text_for_xml(text);
    xml += DocxXmlPart::text_for_xml(own->hidden_trail);
  } else {
    xml = DocxXmlPart::text_for_xml(text);
  }
  while (element.first_child()) element.remove_child(element.first_child());
  if (!xml.empty()) element.append_child(pugi::node_pcdata).set_value(xml.c_str(), xml.size());
}

}  // namespace velmora
