#include "documents/docx/docx_field_code.h"

#include "common/text.h"

namespace velmora {

std::u32string mask_field_code(std::u32string_view code, bool starts_with_type,
                               const std::function<std::u32string(std::u32string)>& mask) {
  std::u32string out;
  bool type_pending = starts_with_type;
  bool format_pending = false;  // the next token is the format of \*, \@ or \#
  std::size_t i = 0;
  const auto copy_blanks = [&] {
    while (i < code.size() && is_whitespace(code[i])) out += code[i++];
  };
  for (copy_blanks(); i < code.size(); copy_blanks()) {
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
    const bool syntax = is_switch || type_pending || format_pending;
    format_pending = is_switch && end == i + 2 &&
                     (code[i + 1] == U'*' || code[i + 1] == U'@' || code[i + 1] == U'#');
    type_pending = false;
    if (syntax) {
      out += code.substr(i, end - i);
    } else if (quoted) {
      out += U'"';
      out += mask(std::u32string(code.substr(i + 1, end - i - 1)));
    } else {
      out += mask(std::u32string(code.substr(i, end - i)));
    }
    i = end;
    if (quoted && i < code.size()) out += code[i++];  // the closing quote
  }
  return out;
}

}  // namespace velmora
