// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_field_code.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "common/text.h"

namespace velmora {
namespace {

// Fields whose first argument names something of the document (a bookmark, a property, a
// variable, a style, a merge field, a sequence, a list) rather than showing text: masking the
// name leaves the field pointing at nothing ("Error! Reference source not found"), and the name
// is not what the field shows.
constexpr std::u32string_view kNamingFields[] = {
    U"REF",        U"PAGEREF", U"NOTEREF",  U"DOCPROPERTY", U"DOCVARIABLE",
    U"MERGEFIELD", U"SEQ",     U"STYLEREF", U"LISTNUM",
};

// A field's type is a word of Latin letters, or "=" for a formula; anything else where the type
// should stand (a number, a name) is text like the arguments.
bool is_field_type(std::u32string_view token) {
  if (token == U"=") return true;
  for (const char32_t c : token) {
    if (!((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'))) return false;
  }
  return !token.empty();
}

bool names_its_argument(std::u32string_view type) {
  std::u32string upper(type);
  for (char32_t& c : upper) {
    if (c >= U'a' && c <= U'z') c -= U'a' - U'A';
  }
  return std::find(std::begin(kNamingFields), std::end(kNamingFields), upper) !=
         std::end(kNamingFields);
}

}  // namespace

MaskedText mask_field_code(std::u32string_view code, bool starts_with_type, const SpanMask& mask) {
  MaskedText out;
  bool type_pending = starts_with_type;
  bool format_pending = false;  // the next token is the format of \*, \@ or \#
  bool name_pending = false;    // the next argument, before any switch, is a name
  // The spans of the argument [from, to) of the code, moved to offsets into the code.
  const auto mask_argument = [&](std::size_t from, std::size_t to) {
    for (MaskSpan& span : mask(code.substr(from, to - from)).spans) {
      span.start += from;
      span.end += from;
      out.spans.push_back(std::move(span));
    }
  };
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < code.size() && is_whitespace(code[i])) ++i;
  };
  for (skip_blanks(); i < code.size(); skip_blanks()) {
    const bool quoted = code[i] == U'"';
    const bool is_switch = !quoted && code[i] == U'\\';
    std::size_t end = i + 1;
    if (quoted) {
      while (end < code.size() && code[end] != U'"') end += code[end] == U'\\' ? 2 : 1;
      end = std::min(end, code.size());
    } else if (is_switch) {
      end = std::min(i + 2, code.size());
    } else {
      while (end < code.size() && !is_whitespace(code[end]) && code[end] != U'"') ++end;
    }
    if (type_pending && (quoted || is_switch || !is_field_type(code.substr(i, end - i)))) {
      type_pending = false;
    }
    const bool is_name = name_pending && !is_switch;
    const bool syntax = is_switch || type_pending || format_pending || is_name;
    if (type_pending) name_pending = !quoted && names_its_argument(code.substr(i, end - i));
    if (is_switch || is_name) name_pending = false;
    format_pending = is_switch && end == i + 2 &&
                     (code[i + 1] == U'*' || code[i + 1] == U'@' || code[i + 1] == U'#');
    type_pending = false;
    if (!syntax) mask_argument(quoted ? i + 1 : i, end);
    i = end;
    if (quoted && i < code.size()) ++i;  // the closing quote
  }
  out.text = apply_spans(code, out.spans);
  return out;
}

}  // namespace velmora
