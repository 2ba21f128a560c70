// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_paragraph.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/text.h"
#include "documents/docx/docx_field_code.h"
#include "documents/docx/docx_link_target.h"
#include "documents/docx/docx_xml_part.h"

namespace velmora {
namespace {

constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

// What an element inside a paragraph, outside its runs, contributes.
enum class Inline {
  kRun,        // read as text
  kContainer,  // its children are read as paragraph content
  kControl,    // a content control: its w:sdtContent is read
  kDeletion,   // its runs are deleted text
  kMoveAway,   // its runs are text moved away: deleted text in w:t
  kOther,      // not text
};

Inline inline_role(std::string_view local) {
  static const std::unordered_map<std::string_view, Inline> roles = {
      {"r", Inline::kRun},
      {"hyperlink", Inline::kContainer},
      {"smartTag", Inline::kContainer},
      {"customXml", Inline::kContainer},
      {"fldSimple", Inline::kContainer},
      {"ins", Inline::kContainer},
      {"moveTo", Inline::kContainer},
      {"dir", Inline::kContainer},
      {"bdo", Inline::kContainer},
      {"sdt", Inline::kControl},
      {"del", Inline::kDeletion},
      {"moveFrom", Inline::kMoveAway},
  };
  const auto it = roles.find(local);
  return it == roles.end() ? Inline::kOther : it->second;
}

}  // namespace

// A container being read: where reading goes on after it, and what it closes.
struct DocxParagraph::Frame {
  pugi::xml_node next;
  Mode mode;
  std::vector<Holder>* holders;  // the list that holds the container, or null
  std::size_t holder;
};

DocxParagraph::DocxParagraph(const DocxWordNames& w, pugi::xml_node paragraph)
    : w_(w), paragraph_(paragraph), text_(w, true), deleted_(w, true) {
  read();
}

void DocxParagraph::read() {
  // Depth first without recursion: a crafted file may nest containers as deep as it likes.
  std::vector<Frame> open;
  Mode mode = Mode::kShown;
  pugi::xml_node node = paragraph_.first_child();
  while (node || !open.empty()) {
    if (!node) {
      const Frame frame = open.back();
      open.pop_back();
      if (frame.holders) (*frame.holders)[frame.holder].end = text_.text().size();
      node = frame.next;
      mode = frame.mode;
      continue;
    }
    const pugi::xml_node next = node.next_sibling();
    const std::string_view local = w_.local(node);
    const Inline role = local.empty() ? Inline::kOther : inline_role(local);
    pugi::xml_node inside;
    Mode inside_mode = mode;
    std::vector<Holder>* holders = nullptr;
    switch (role) {
      case Inline::kRun:
        read_run(node, mode);
        break;
      case Inline::kContainer:
        inside = node.first_child();
        if (local == "hyperlink") holders = &links_;
        if (local == "fldSimple") holders = &simple_fields_;
        break;
      case Inline::kControl:
        inside = w_.child(node, "sdtContent").first_child();
        break;
      case Inline::kDeletion:
        inside = node.first_child();
        inside_mode = Mode::kDeleted;
        break;
      case Inline::kMoveAway:
        inside = node.first_child();
        if (mode == Mode::kShown) inside_mode = Mode::kMovedAway;
        break;
      case Inline::kOther:
        break;
    }
    if (holders) holders->push_back({node, text_.text().size(), text_.text().size(), {}});
    if (inside || holders) {
      open.push_back({next, mode, holders, holders ? holders->size() - 1 : 0});
      mode = inside_mode;
      node = inside;
    } else {
      node = next;
    }
  }
}

void DocxParagraph::read_run(pugi::xml_node run, Mode mode) {
  DocxTextSpan& span = mode == Mode::kShown ? text_ : deleted_;
  const std::string& text_name = mode == Mode::kDeleted ? w_.deleted_text : w_.text;
  // An optional hyphen (w:softHyphen) only says where a word may be hyphenated: it is no
  // character of the text, or it would split a number in two for the rules.
  for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
    const std::string_view local = w_.local(child);
    if (local == "t") {
      span.add_text(child);
    } else if (local == "delText") {
      deleted_.add_text(child);
    } else if (local == "tab") {
      span.add_character(child, U'\t', text_name);
    } else if (local == "br" || local == "cr") {
      span.add_character(child, U'\n', text_name);
    } else if (local == "noBreakHyphen") {
      // A hyphen that does not break the line: to the rules, the hyphen-minus it stands for, so
      // that a MAC address or a number typed with them is still found.
      span.add_character(child, U'-', text_name);
    } else if (local == "instrText" || local == "delInstrText") {
      // Code continued from a field that began in an earlier paragraph gets a field of its own.
      Field& field = open_fields_.empty() ? open_field(false) : fields_[open_fields_.back()];
      field.code.add_text(child);
    } else if (local == "fldChar") {
      read_field_character(child);
    }
  }
}

DocxParagraph::Field& DocxParagraph::open_field(bool begun) {
  fields_.push_back({DocxTextSpan(w_, false), begun, kNowhere, kNowhere, {}});
  open_fields_.push_back(fields_.size() - 1);
  return fields_.back();
}

void DocxParagraph::read_field_character(pugi::xml_node field_character) {
  const std::string_view type = field_character.attribute(w_.name("fldCharType").c_str()).value();
  if (type == "begin") {
    open_field(true);
  } else if (open_fields_.empty()) {
    return;  // the field began in an earlier paragraph
  } else if (type == "separate") {
    fields_[open_fields_.back()].result_begin = text_.text().size();
  } else if (type == "end") {
    Field& field = fields_[open_fields_.back()];
    if (field.result_begin != kNowhere) field.result_end = text_.text().size();
    open_fields_.pop_back();
  }
}

std::u32string DocxParagraph::shown(std::size_t begin, std::size_t end, std::size_t limit) const {
  if (begin == kNowhere || end == kNowhere || end <= begin) return {};
  const std::u32string_view shown =
      trim(std::u32string_view(text_.text()).substr(begin, end - begin));
  return shown.size() <= limit ? std::u32string(shown) : std::u32string();
}

MaskedText DocxParagraph::mask_code(const SpanMask& mask, std::u32string_view code,
                                    std::u32string_view shown, std::size_t begin,
                                    std::size_t end) const {
  MaskedText masked = mask(code);
  if (shown.empty()) return masked;
  // What the field or link shows was masked as part of the paragraph; where its code or target
  // spells out the same value, the value goes too, whatever the rules make of the code.
  const std::optional<std::u32string> replacement = text_.replacement_of(begin, end);
  if (!replacement || trim(*replacement) == shown) return masked;
  const std::u32string by(trim(*replacement));
  std::vector<std::pair<std::size_t, std::size_t>> copies;
  for (std::size_t at = code.find(shown); at != std::u32string_view::npos;
       at = code.find(shown, at + shown.size())) {
    copies.emplace_back(at, at + shown.size());
  }
  if (copies.empty()) return masked;
  // A copy of the value and the masking's own spans may overlap: the copy wins where they do,
  // and no character of either is left as it was.
  std::vector<MaskSpan> spans;
  auto copy = copies.begin();
  auto own = masked.spans.begin();
  bool own_begun = false;  // a copy cut into `own`: its replacement is already written
  for (std::size_t at = 0; at < code.size();) {
    while (own != masked.spans.end() && own->end <= at) {
      ++own;
      own_begun = false;
    }
    const std::size_t next_copy = copy != copies.end() ? copy->first : code.size();
    if (next_copy <= at) {
      spans.push_back({at, copy->second, by, "field_result"});
      at = copy->second;
      ++copy;
    } else if (own != masked.spans.end() && own->start <= at) {
      const std::size_t stop = std::min(own->end, next_copy);
      spans.push_back({at, stop, own_begun ? std::u32string() : own->replacement, own->kind});
      own_begun = true;
      at = stop;
    } else {
      at = std::min(next_copy, own != masked.spans.end() ? own->start : code.size());
    }
  }
  masked.text = apply_spans(code, spans);
  masked.spans = std::move(spans);
  return masked;
}

bool DocxParagraph::mask(const PieceMask& mask, DocxRelationships* links) {
  // What the fields and links show is kept before the text goes to the masking, which keeps it:
  // only as much as their codes and targets could spell out.
  const std::string instr = w_.name("instr");
  for (Field& field : fields_) {
    field.shown = shown(field.result_begin, field.result_end, field.code.text().size());
  }
  for (Holder& field : simple_fields_) {
    field.shown =
        shown(field.begin, field.end, std::strlen(field.node.attribute(instr.c_str()).value()));
  }
  for (Holder& link : links ? links_ : std::span<Holder>()) {
    const std::string_view id = w_.relationship_id(link.node);
    const auto target = id.empty() ? std::nullopt : links->external_target(id);
    if (target) link.shown = shown(link.begin, link.end, target->size());
  }
  const SpanMask mask_view = [&mask](std::u32string_view text) {
    return mask(std::u32string(text));
  };

  MaskedText masked = mask(text_.take_text());
  bool changed = !masked.spans.empty();
  if (changed && text_.has_pieces()) {
    text_.rewrite(std::move(masked));
  } else if (changed && !masked.text.empty()) {
    // Nothing to put the text into: it goes into a new run at the end, through a span of its
    // own so that tabs and breaks are written as elements.
    pugi::xml_node t = paragraph_.append_child(w_.run.c_str()).append_child(w_.text.c_str());
    t.append_child(pugi::node_pcdata).set_value("x");
    DocxTextSpan added(w_, true);
    added.add_text(t);
    const MaskSpan all{0, 1, masked.text, masked.spans.front().kind};
    added.rewrite(MaskedText{std::move(masked.text), {all}});
  }
  if (!deleted_.text().empty()) {
    MaskedText deleted = mask(deleted_.take_text());
    changed |= !deleted.spans.empty();
    deleted_.rewrite(std::move(deleted));
  }
  for (Field& field : fields_) {
    if (field.code.text().empty()) continue;
    const SpanMask argument = [&](std::u32string_view text) {
      return mask_code(mask_view, text, field.shown, field.result_begin, field.result_end);
    };
    MaskedText code = mask_field_code(field.code.text(), field.begun, argument);
    changed |= !code.spans.empty();
    field.code.rewrite(std::move(code));
  }
  for (const Holder& field : simple_fields_) {
    pugi::xml_attribute code = field.node.attribute(instr.c_str());
    if (!code || !*code.value()) continue;
    const std::u32string before = utf8_to_u32(code.value());
    const MaskedText after = mask_field_code(before, true, [&](std::u32string_view text) {
      return mask_code(mask_view, text, field.shown, field.begin, field.end);
    });
    if (!after.spans.empty()) {
      code.set_value(DocxXmlPart::text_for_xml(after.text).c_str());
      changed = true;
    }
  }
  if (!links) return changed;
  for (const Holder& link : links_) {
    const std::string_view id = w_.relationship_id(link.node);
    if (id.empty()) continue;
    const auto target = links->external_target(id);
    if (!target) continue;
    const auto masked_target = mask_link_target(*target, [&](std::u32string text) {
      return apply_spans(text, mask_code(mask_view, text, link.shown, link.begin, link.end).spans);
    });
    if (masked_target) links->set_target(id, *masked_target);
  }
  return changed;
}

}  // namespace velmora
