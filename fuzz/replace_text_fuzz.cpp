// SPDX-License-Identifier: AGPL-3.0-or-later
// `_replace_text` (no recognizer) with a random word map against an independent reference: the
// word stage as a plain scan, then the ten rules as written, each compiled by PCRE2 with Unicode
// properties and applied as a plain global substitution with its mask.
//
// Input: lines "word<TAB>replacement" (a line without a tab has an empty replacement) up to the
// first empty line; everything after it is the text.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "common/word_map.h"
#include "fuzz_support.h"
#include "redaction/pattern_rules.h"
#include "redaction/sensitive_filter.h"

namespace {

using velmora::fuzz::fail;

// \s as the 29 whitespace characters (PCRE2's own \s is another set) and \uXXXX as \x{XXXX}.
std::u32string pcre2_spelling(std::u32string expression) {
  const std::u32string space =
      U"[\\x{9}-\\x{D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}"
      U"\\x{2029}\\x{202F}\\x{205F}\\x{3000}]";
  for (std::size_t at = expression.find(U"\\s"); at != std::u32string::npos;
       at = expression.find(U"\\s", at + space.size())) {
    expression.replace(at, 2, space);
  }
  for (std::size_t at = expression.find(U"\\u"); at != std::u32string::npos;
       at = expression.find(U"\\u", at)) {
    expression.replace(at, 6, U"\\x{" + expression.substr(at + 2, 4) + U"}");
  }
  return expression;
}

std::u32string stars(std::size_t n) { return std::u32string(n, U'*'); }

bool is_line_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

std::u32string rule_mask(std::string_view rule, std::u32string_view m) {
  const std::size_t n = m.size();
  if (rule == "email") {
    const std::u32string_view domain = m.substr(m.find(U'@') + 1);
    return std::u32string(1, m[0]) + U"***@" + std::u32string(domain.substr(0, domain.find(U'.'))) +
           U"***";
  }
  if (rule == "phone")
    return std::u32string(m.substr(0, 3)) + stars(6) + std::u32string(m.substr(n - 2));
  if (rule == "bank_card") return std::u32string(m.substr(0, 6)) + stars(n - 6);
  if (rule == "identity_card") return std::u32string(m.substr(0, 2)) + stars(n - 2);
  if (rule == "passport" || rule == "company_id") {
    return std::u32string(1, m[0]) + stars(n - 2) + std::u32string(1, m[n - 1]);
  }
  return stars(n / 2 * 2);
}

// The rule's mask of the match without its line breaks, laid over the other characters in order;
// the breaks stay in place and the last character takes what is left of the mask.
std::u32string mask(std::string_view rule, std::u32string_view m) {
  std::u32string rest;
  std::size_t last = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (!is_line_break(m[i])) {
      rest += m[i];
      last = i;
    }
  }
  if (rest.size() == m.size()) return rule_mask(rule, m);
  const std::u32string masked = rule_mask(rule, rest);
  std::u32string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (is_line_break(m[i])) {
      out += m[i];
    } else if (i == last) {
      out += masked.substr(std::min(used, masked.size()));
    } else if (used < masked.size()) {
      out += masked[used++];
    }
  }
  return out;
}

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

struct WrittenRule {
  std::string name;
  std::unique_ptr<pcre2_code, CodeFree> code;
};

const std::vector<WrittenRule>& written_rules() {
  static const std::vector<WrittenRule> rules = [] {
    std::vector<WrittenRule> out;
    for (const auto& [name, expression] : velmora::PatternRules::patterns()) {
      const std::u32string text = pcre2_spelling(velmora::utf8_to_u32(expression));
      int error = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                       PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
      if (!code) fail("a written rule does not compile: " + name);
      out.push_back({name, std::unique_ptr<pcre2_code, CodeFree>(code)});
    }
    return out;
  }();
  return rules;
}

// False when the matcher gave up (a match limit): the reference has no answer then.
bool substitute(const WrittenRule& rule, std::u32string& text) {
  static const std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> match_data(
      pcre2_match_data_create(16, nullptr), pcre2_match_data_free);
  pcre2_match_data* data = match_data.get();
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::u32string out;
  std::size_t offset = 0;
  while (offset <= text.size()) {
    const int rc = pcre2_match(rule.code.get(), subject, text.size(), offset, 0, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return false;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    if (ovector[1] <= ovector[0]) fail("a written rule matched empty: " + rule.name);
    out.append(text, offset, ovector[0] - offset);
    out += mask(rule.name, std::u32string_view(text).substr(ovector[0], ovector[1] - ovector[0]));
    offset = ovector[1];
  }
  if (offset < text.size()) out.append(text, offset);
  text = std::move(out);
  return true;
}

std::u32string apply_words(std::u32string text, const velmora::WordMap& words) {
  for (const auto& [word, replacement] : words) {
    if (word.empty()) continue;
    const std::u32string with = velmora::is_blank(replacement) ? stars(word.size()) : replacement;
    std::u32string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(word); at != std::u32string::npos; at = text.find(word, from)) {
      out.append(text, from, at - from);
      out += with;
      from = at + word.size();
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

velmora::WordMap parse_words(std::string_view& input) {
  velmora::WordMap words;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (line.empty()) break;
    const std::size_t tab = line.find('\t');
    words.set(velmora::utf8_to_u32(line.substr(0, tab)),
              tab == std::string_view::npos ? std::u32string()
                                            : velmora::utf8_to_u32(line.substr(tab + 1)));
  }
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::scratch_dir();
  static velmora::SensitiveWordFilter filter(nullptr);
  std::string_view input = velmora::fuzz::as_bytes(data, size);
  const velmora::WordMap words = parse_words(input);
  const std::u32string text = velmora::utf8_to_u32(input);

  const std::u32string after_words = apply_words(text, words);
  std::u32string expected = after_words;
  for (const WrittenRule& rule : written_rules()) {
    if (!substitute(rule, expected)) return 0;
  }
  filter.update_sensitive_words(words);
  const velmora::MaskedText masked = filter.mask_text(text);
  std::u32string valid = text;
  velmora::PatternRules::make_valid(valid);
  if (velmora::apply_spans(valid, masked.spans) != masked.text) {
    fail("the spans do not make the masked text:\n  input:    " + velmora::u32_to_utf8(text));
  }
  const std::u32string actual = filter._replace_text(text);
  if (actual != masked.text) fail("_replace_text and mask_text differ");
  // Where the word table replaced something, the net may mask more of a rule match that it split
  // than the plain stages do; the mask_spans tests cover that. Elsewhere the two agree exactly.
  if (after_words != text) return 0;
  if (actual != expected) {
    fail("masked otherwise than the reference:\n  input:    " + velmora::u32_to_utf8(text) +
         "\n  expected: " + velmora::u32_to_utf8(expected) +
         "\n  actual:   " + velmora::u32_to_utf8(actual));
  }
  return 0;
}
