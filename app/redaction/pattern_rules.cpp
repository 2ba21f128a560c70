// SPDX-License-Identifier: AGPL-3.0-or-later
#include "redaction/pattern_rules.h"

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text.h"
#include "common/thread_scratch.h"
#include "redaction/mask_counts.h"
#include "redaction/pattern_scan.h"
#include "redaction/span_composition.h"

namespace velmora {
namespace {

// How a rule turns its match into the text that replaces it.
enum class Mask {
  kEmail,         // first character, "***@", first label of the domain, "***"
  kPhone,         // first 3, six asterisks, last 2
  kFirstSix,      // first 6, then asterisks
  kFirstTwo,      // first 2, then asterisks
  kEnds,          // first and last character around asterisks
  kEvenAsterisks  // 2 * floor(n / 2) asterisks: an odd-length match loses one character
};

// Escapes whose meaning differs between engines are written out, so that neither the options nor
// the Unicode tables of the matcher can change them:
//   \d  -> \p{Nd}            (decimal digits of every script, fullwidth included)
//   \s  -> VELMORA_SPACE     (exactly the 29 whitespace characters of common/text.h)
//   \uXXXX -> \x{XXXX}
// The e-mail and bank-card rules bound their matches with ASCII word boundaries, written out as
// lookarounds on [A-Za-z0-9_]: Chinese text runs straight into addresses and card numbers
// («邮箱zhang@example.com», «卡号6222…»), and with ideographs as word characters a Unicode boundary
// would never be found there.
#define VELMORA_SPACE                                                                         \
  "[\\x{9}-\\x{D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}" \
  "\\x{202F}\\x{205F}\\x{3000}]"
#define VELMORA_ASCII_WORD "[A-Za-z0-9_]"
#define VELMORA_ASCII_BOUNDARY                                                       \
  "(?:(?<!" VELMORA_ASCII_WORD ")(?=" VELMORA_ASCII_WORD ")|(?<=" VELMORA_ASCII_WORD \
  ")(?!" VELMORA_ASCII_WORD "))"
// After a character that is itself an ASCII word character (the last of a domain or a card
// number), the boundary is just "no word character follows".
#define VELMORA_ASCII_END "(?!" VELMORA_ASCII_WORD ")"
#define VELMORA_HAN "\\x{4e00}-\\x{9fa5}"
// What follows the local part of an e-mail address, and the case number after case_id's spaces.
#define VELMORA_EMAIL_DOMAIN "@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}" VELMORA_ASCII_END
#define VELMORA_CASE_NUMBER                                                             \
  "[(（]\\p{Nd}{4}[)）]" VELMORA_SPACE "*+(?:[" VELMORA_HAN "]++\\p{Nd}++[" VELMORA_HAN \
  "]++\\p{Nd}++" VELMORA_SPACE "*+号|[" VELMORA_HAN "]{2,}+\\p{Nd}++" VELMORA_SPACE     \
  "*+号)" VELMORA_SPACE "*+"

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// Where a rule's matches can start, told by a character that every match needs near its start.
// Start positions without one are never handed to the matcher. This matters most for the rules
// that begin with an ideograph class or an assertion: the matcher's first-character tables cover
// only code points below 256, so it would otherwise try them at every ideograph of a text.
//
// A match starting at p has an anchor character at q = p + d with d from `nearest` to `farthest`,
// and every character from p up to q is one that `leads` accepts: the match begins in the run of
// such characters right before the anchor. Positions that cannot match may be tried as well (an
// anchor set may be wider than what a match needs); none that can match is skipped.
struct Anchor {
  CodeRangeSet characters;  // empty: every position is tried
  std::size_t nearest = 0;
  std::size_t farthest = kUnbounded;
  bool (*leads)(char32_t) = nullptr;  // set whenever `characters` is not empty
  CodeRangeSet preceded_by;  // if not empty, the character before the anchor is one of these

  // The first anchor in text[from, to), or npos.
  std::size_t find(std::u32string_view text, std::size_t from, std::size_t to) const {
    for (std::size_t at = characters.find_in(text, from, to); at != std::u32string_view::npos;
         at = characters.find_in(text, at + 1, to)) {
      if (preceded_by.empty() || (at > 0 && preceded_by.contains(text[at - 1]))) return at;
    }
    return std::u32string_view::npos;
  }
};

// Every decimal digit (Nd) and some other characters: an anchor only has to be a superset of what
// a match needs. Left out are ranges that hold no decimal digit and make up most of Chinese text:
// everything up to U+065F but the ASCII digits; U+1C5A (after the Ol Chiki digits) to U+A61F
// (before the Vai digits), which holds the CJK punctuation and ideographs; and the fullwidth forms
// other than the fullwidth digits.
constexpr CodeRangeSet kMayBeDecimalDigit{
    {U'0', U'9'}, {0x660, 0x1C59}, {0xA620, 0xFEFF}, {0xFF10, 0xFF19}, {0xFFF0, 0xFFFFFFFF}};

// Surrogates and values beyond U+10FFFF.
constexpr CodeRangeSet kInvalidCodePoints{{0xD800, 0xDFFF}, {0x110000, 0xFFFFFFFF}};

// The characters of an e-mail address's local part, [A-Za-z0-9._%+-].
constexpr bool is_local_part(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
         c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-';
}

constexpr bool is_space(char32_t c) { return is_whitespace(c); }

constexpr bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FA5; }

constexpr bool is_ideograph_or_hyphen(char32_t c) { return is_ideograph(c) || c == U'-'; }

// The longest runs of ASCII letters and digits, and of hexadecimal digits, "-" and ":", in a text.
// Masks only shorten such runs (they keep characters of the match next to asterisks), so runs
// measured once stay an upper bound for the text that later rules see.
struct AsciiRuns {
  std::size_t alphanumeric = 0;
  std::size_t hex_or_separator = 0;

  static AsciiRuns of(std::u32string_view text) {
    constexpr CodeRangeSet kAscii{{0, 0x7F}};
    AsciiRuns longest;
    // Chinese text is mostly outside ASCII: the block scan jumps to each stretch of ASCII.
    for (std::size_t i = kAscii.find_in(text, 0, text.size()); i != std::u32string_view::npos;
         i = kAscii.find_in(text, i + 1, text.size())) {
      std::size_t alphanumeric = 0;
      std::size_t hex = 0;
      for (; i < text.size() && text[i] < 0x80; ++i) {
        const char32_t c = text[i];
        const bool digit = c - U'0' < 10u;
        const bool hex_letter = (c | 0x20u) - U'a' < 6u;
        const bool letter = (c | 0x20u) - U'a' < 26u;
        alphanumeric = digit || letter ? alphanumeric + 1 : 0;
        hex = digit || hex_letter || c == U'-' || c == U':' ? hex + 1 : 0;
        longest.alphanumeric = std::max(longest.alphanumeric, alphanumeric);
        longest.hex_or_separator = std::max(longest.hex_or_separator, hex);
      }
    }
    return longest;
  }
};

// The runs that a match needs, one of them at least; zero: no such need. The rules whose matches
// are made of ASCII letters and digits cannot match most lines of Chinese text at all, which this
// tells in one pass, cheaper than the matcher's own scan.
struct RunNeed {
  std::size_t alphanumeric = 0;
  std::size_t hex_or_separator = 0;

  bool any() const { return alphanumeric != 0 || hex_or_separator != 0; }
  bool met_by(const AsciiRuns& runs) const {
    return (alphanumeric != 0 && runs.alphanumeric >= alphanumeric) ||
           (hex_or_separator != 0 && runs.hex_or_separator >= hex_or_separator);
  }
};

struct RuleSource {
  const char* name;
  const char* expression;  // as the rule is written
  const char* compiled;    // what the matcher gets: same matches, engine-independent escapes
  Mask mask;
  Anchor anchor;
  RunNeed runs;
  // What every match holds from its anchor on, wherever in the window it starts: matched once at
  // each anchor (anchored there), and a window whose anchor fails it is skipped instead of being
  // tried from every start position in it. Null: nothing to test.
  const char* rest = nullptr;
};

// email: from each start in the run of address characters before an "@" the written form takes
// the run up to the "@" and then tries the domain, so a long run (every position of "a.a.a." is a
// word boundary) before an "@" with no domain after it costs the square of the run's length. The
// domain does not depend on where the local part starts, so it is matched once at its "@" (`rest`),
// and only then is the run handed to the matcher, which stops at the first start with a boundary.
//
// case_id: after the bracketed year the written form backtracks over every way of splitting the
// ideograph run in two, which is quadratic in the run's length and trips the matcher's limit on a
// page of ideographs. Only two parses can succeed there, and in each every run is taken whole:
//   ideographs, digits, ideographs, digits, spaces, "号"   (tried first)
//   two or more ideographs, digits, spaces, "号"
// so the compiled form lists those two with possessive runs, which never backtrack. The leading
// spaces run up to the bracket from every start, so the case number is matched once at its
// bracket (`rest`) rather than once for every space before it.
//
// address: nothing can match unless a decimal digit follows within the longest prefix the rule
// allows before its first digit: 7 ("中华人民共和国") + 10 (seven ideographs and "自治区") + 7 + 1
// ("市") + 30 + 2 ("大厦") = 57 characters, each an ideograph or "-" up to the first digit. The
// lookahead rejects a start position in a few steps where the written form would try every
// combination of its counted runs first. (The anchor below goes further and hands the matcher only
// the run of ideographs and hyphens right before a digit; the lookahead still guards the windows
// that the anchor's wider character set opens.) Every match holds its first digit at the anchor
// (all before it are ideographs or "-") and, within the 50 characters that fit from there on
// (30 + 2 + 5 + 2 + 3 + 2 + 5 + 1), the last digit of its first counted run, the second run and
// the first digit of the third: digit, optional "号", "栋", "幢" or "号楼", digit, optional
// "单元" or "号楼", digit, with only ideographs, digits and "-" before it. `rest` looks for that
// once per anchor, where the matcher would try each of up to 55 starts before the anchor with
// every way of taking or leaving the optional suffixes (a run of "市" fits most of them).
//
// Order: identity_card and bank_card come before phone. Almost every identity number of a person
// born in the 1900s holds "19" and nine more digits, and many card numbers hold a 1[3-9] run; were
// phone applied first it would mask eleven digits in the middle and leave the number's district,
// birth date or issuer readable, with the longer rule no longer able to match.
constexpr std::array<RuleSource, 10> kRules{{
    {"email",
     R"((?:(?<![A-Za-z0-9_])(?=[A-Za-z0-9_])|(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])))"
     R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}(?![A-Za-z0-9_]))",
     VELMORA_ASCII_BOUNDARY "[A-Za-z0-9._%+-]+" VELMORA_EMAIL_DOMAIN,
     Mask::kEmail,
     {{{U'@', U'@'}}, 1, kUnbounded, is_local_part, {}},
     {},
     VELMORA_EMAIL_DOMAIN},
    {"identity_card",
     R"([1-9]\d{5}(18|19|20)\d{2}(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01])\d{3}[\dXx])",
     "[1-9]\\p{Nd}{5}(18|19|20)\\p{Nd}{2}(0[1-9]|1[0-2])(0[1-9]|[12]\\p{Nd}|3[01])\\p{Nd}{3}"
     "[\\p{Nd}Xx]",
     Mask::kFirstTwo,
     {},
     {}},
    {"bank_card",
     R"((?<![A-Za-z0-9_])62[0-9]{14,17}(?![A-Za-z0-9_]))",
     "(?<!" VELMORA_ASCII_WORD ")62[0-9]{14,17}" VELMORA_ASCII_END,
     Mask::kFirstSix,
     {},
     {}},
    {"phone", R"(1[3-9]\d{9})", "1[3-9]\\p{Nd}{9}", Mask::kPhone, {}, {}},
    {"passport",
     R"(([Ee][a-zA-Z0-9]{8}|[DdSsPp][Ee][a-zA-Z0-9]{7}|[HMhm][a-zA-Z0-9]{8,10}))",
     "([Ee][a-zA-Z0-9]{8}|[DdSsPp][Ee][a-zA-Z0-9]{7}|[HMhm][a-zA-Z0-9]{8,10})",
     Mask::kEnds,
     {},
     {9, 0}},
    {"court",
     R"([\u4e00-\u9fa5]{2,6}?(法院|检察院))",
     "[" VELMORA_HAN "]{2,6}?(法院|检察院)",
     Mask::kEvenAsterisks,
     {{{U'院', U'院'}}, 3, 8, is_ideograph, {{U'法', U'法'}, {U'察', U'察'}}},
     {}},
    {"case_id",
     R"(\s*[(（]\d{4}[)）]\s*[\u4e00-\u9fa5]+\d*[\u4e00-\u9fa5]+\d+\s*号\s*)",
     VELMORA_SPACE "*+" VELMORA_CASE_NUMBER,
     Mask::kEvenAsterisks,
     {{{U'(', U'('}, {U'（', U'（'}}, 0, kUnbounded, is_space, {}},
     {},
     VELMORA_CASE_NUMBER},
    {"mac_address",
     R"((?:[0-9A-Fa-f]{2}[-:]){5}[0-9A-Fa-f]{2}|[0-9A-Fa-f]{12})",
     "(?:[0-9A-Fa-f]{2}[-:]){5}[0-9A-Fa-f]{2}|[0-9A-Fa-f]{12}",
     Mask::kEvenAsterisks,
     {},
     {12, 17}},
    {"address",
     R"((?:中国|中华人民共和国)?(?:[\u4e00-\u9fa5]{2,7}(?:省|自治区|市|州))?[\u4e00-\u9fa5]{2,7})"
     R"((?:市|区|县|州)?[\u4e00-\u9fa5\d\-]{3,30})"
     R"((?:路|街|巷|弄|道|村|里|大厦|酒店|公司|馆|中心|矿区|花园|新村)?\d{1,5}(?:号|栋|幢|号楼)?)"
     R"(\d{1,3}(?:单元|号楼)?\d{1,5}(?:室|楼|层|房|队|组)?)",
     "(?=[" VELMORA_HAN "\\-]{0,57}+\\p{Nd})"
     "(?:中国|中华人民共和国)?(?:[" VELMORA_HAN "]{2,7}(?:省|自治区|市|州))?[" VELMORA_HAN
     "]{2,7}(?:市|区|县|州)?[" VELMORA_HAN
     "\\p{Nd}\\-]{3,30}(?:路|街|巷|弄|道|村|里|大厦|酒店|公司|馆|中心|矿区|花园|新村)?\\p{Nd}{1,5}"
     "(?:号|栋|幢|号楼)?\\p{Nd}{1,3}(?:单元|号楼)?\\p{Nd}{1,5}(?:室|楼|层|房|队|组)?",
     Mask::kEvenAsterisks,
     {kMayBeDecimalDigit, 2, 57, is_ideograph_or_hyphen, {}},
     {},
     "[" VELMORA_HAN "\\p{Nd}\\-]{0,47}?\\p{Nd}(?:号楼|号|栋|幢)?\\p{Nd}(?:单元|号楼)?\\p{Nd}"},
    {"company_id",
     R"([1-9A-Y]{2}\d{6}[0-9A-HJ-NPQRTUWXY]{10})",
     "[1-9A-Y]{2}\\p{Nd}{6}[0-9A-HJ-NPQRTUWXY]{10}",
     Mask::kEnds,
     {},
     {10, 0}},
}};

#undef VELMORA_SPACE
#undef VELMORA_ASCII_WORD
#undef VELMORA_ASCII_BOUNDARY
#undef VELMORA_ASCII_END
#undef VELMORA_HAN
#undef VELMORA_EMAIL_DOMAIN
#undef VELMORA_CASE_NUMBER

// No rule has more than four groups; the whole match is all the substitution reads.
constexpr uint32_t kOvectorPairs = 8;
// The JIT stack grows on demand up to this size. The rules' backtracking is shallow once the
// rewrites above are in, so this is generous headroom rather than a working size.
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 8 * 1024 * 1024;

std::string error_text(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  const int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
  if (length < 0) return "error " + std::to_string(code);
  return u32_to_utf8(std::u32string_view(reinterpret_cast<const char32_t*>(buffer.data()),
                                         static_cast<std::size_t>(length)));
}

// Match data, match context and JIT stack of one thread, shared by every rule set: matching writes
// into them, so threads must not share them, and creating them per call would cost more than the
// match of a short line.
class ThreadMatchState {
 public:
  ThreadMatchState()
      : data_(pcre2_match_data_create(kOvectorPairs, nullptr)),
        context_(pcre2_match_context_create(nullptr)),
        stack_(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    if (!data_ || !context_ || !stack_) {
      release();
      throw std::bad_alloc();
    }
    pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~ThreadMatchState() { release(); }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;

  pcre2_match_data* data() const { return data_; }
  pcre2_match_context* context() const { return context_; }

 private:
  void release() {
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
  }

  pcre2_match_data* data_;
  pcre2_match_context* context_;
  pcre2_jit_stack* stack_;
};

ThreadMatchState& thread_match_state() { return thread_scratch<ThreadMatchState>(); }

void append_asterisks(std::u32string& out, std::size_t count) { out.append(count, U'*'); }

void append_mask(std::u32string& out, Mask mask, std::u32string_view match);

std::u32string mask_of(Mask mask, std::u32string_view match) {
  std::u32string out;
  append_mask(out, mask, match);
  return out;
}

// A match holding line breaks (only case_id's whitespace can) is masked without them, and they
// stay where they were: a case number at the end of a line must not join it to the next.
void append_masked_match(std::u32string& out, Mask mask, std::u32string_view text,
                         std::size_t start, std::size_t end, const char* kind, bool may_break,
                         std::vector<MaskSpan>* spans) {
  const std::u32string_view match = text.substr(start, end - start);
  if (!may_break || !holds_kept(text, start, end, is_line_break)) {
    const std::size_t at = out.size();
    append_mask(out, mask, match);
    if (spans) spans->push_back(MaskSpan{start, end, out.substr(at), kind});
    return;
  }
  std::vector<MaskSpan> pieces;
  append_masked_range(text, start, end,
                      mask_of(mask, without_kept(text, start, end, is_line_break)), kind, pieces,
                      is_line_break);
  std::size_t at = start;
  for (MaskSpan& piece : pieces) {
    out.append(text.substr(at, piece.start - at));
    out += piece.replacement;
    at = piece.end;
    if (spans) spans->push_back(std::move(piece));
  }
  out.append(text.substr(at, end - at));
}

void append_mask(std::u32string& out, Mask mask, std::u32string_view match) {
  const std::size_t n = match.size();
  switch (mask) {
    case Mask::kEmail: {
      // The match holds exactly one "@" and at least one dot after it.
      const std::u32string_view domain = match.substr(match.find(U'@') + 1);
      out += match.front();
      out += U"***@";
      out += domain.substr(0, domain.find(U'.'));
      out += U"***";
      return;
    }
    case Mask::kPhone:
      out += match.substr(0, 3);
      append_asterisks(out, 6);
      out += match.substr(n - 2);
      return;
    case Mask::kFirstSix:
      out += match.substr(0, 6);
      append_asterisks(out, n - 6);
      return;
    case Mask::kFirstTwo:
      out += match.substr(0, 2);
      append_asterisks(out, n - 2);
      return;
    case Mask::kEnds:
      out += match.front();
      append_asterisks(out, n - 2);
      out += match.back();
      return;
    case Mask::kEvenAsterisks:
      append_asterisks(out, n / 2 * 2);
      return;
  }
}

}  // namespace

struct PatternRules::Compiled {
  struct Rule {
    const RuleSource* source;
    pcre2_code* code;
    bool jit = false;
    pcre2_code* rest = nullptr;  // source->rest, anchored; null when the rule has none
    bool rest_jit = false;
    bool spans_lines = false;  // whether a match can hold a line break (only case_id's \s can)
  };
  std::array<Rule, kRules.size()> rules{};

  ~Compiled() {
    for (const Rule& rule : rules) {
      pcre2_code_free(rule.code);
      pcre2_code_free(rule.rest);
    }
  }

  static int match(pcre2_code* code, bool jit, PCRE2_SPTR subject, PCRE2_SIZE length,
                   PCRE2_SIZE start, ThreadMatchState& state) {
    // The JIT entry point skips the argument checks, which cost more than the match of a short
    // window; the subject was checked for valid code points in `apply`.
    return jit ? pcre2_jit_match(code, subject, length, start, 0, state.data(), state.context())
               : pcre2_match(code, subject, length, start, PCRE2_NO_UTF_CHECK, state.data(),
                             state.context());
  }

  [[noreturn]] static void fail(const Rule& rule, PCRE2_SIZE length, int rc) {
    throw std::runtime_error("the '" + std::string(rule.source->name) +
                             "' pattern rule could not be applied to a text of " +
                             std::to_string(length) + " characters: " + error_text(rc));
  }

  // One left-to-right scan for the rule's matches: `on_match(start, end)` for each, the scan
  // resuming at the end of the match. Returns the number of matches.
  template <typename OnMatch>
  static std::size_t scan(const Rule& rule, std::u32string_view view, OnMatch&& on_match) {
    ThreadMatchState& state = thread_match_state();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(view.data());
    const PCRE2_SIZE length = view.size();
    PCRE2_SIZE offset = 0;
    std::size_t matches = 0;
    while (offset <= length) {
      const Window window = next_window(rule.source->anchor, view, offset);
      if (window.first > length) break;
      if (rule.rest) {
        pcre2_set_offset_limit(state.context(), PCRE2_UNSET);
        const int rc = match(rule.rest, rule.rest_jit, subject, length, window.anchor, state);
        if (rc == PCRE2_ERROR_NOMATCH) {
          offset = window.last + 1;
          continue;
        }
        if (rc < 0) fail(rule, length, rc);
      }
      pcre2_set_offset_limit(state.context(), window.last);
      const int rc = match(rule.code, rule.jit, subject, length, window.first, state);
      if (rc == PCRE2_ERROR_NOMATCH) {
        if (window.last == PCRE2_UNSET) break;
        offset = window.last + 1;
        continue;
      }
      if (rc < 0) fail(rule, length, rc);
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data());
      const PCRE2_SIZE start = ovector[0];
      const PCRE2_SIZE end = ovector[1];
      if (end <= start) {
        // No rule can match empty; should one ever do so, step over it rather than loop.
        offset = start + 1;
        continue;
      }
      on_match(start, end);
      ++matches;
      offset = end;
    }
    return matches;
  }

  // One global substitution: each match is replaced by its mask and the scan resumes at the end
  // of the match in the input. Returns the input itself when nothing matches, which is the common
  // case for most rules on most lines. `matches` is set to the number of matches replaced. When
  // `spans` is given, each replacement is added to it as a span of `text`.
  //
  // The matches are found first, on the text as it was (the rules look behind their matches), and
  // then written over the text in place: most masks are exactly as long as their match and the
  // others shorter, so the text is neither copied nor held twice. Only a mask longer than what it
  // replaces (a short e-mail address) sends the rest of the text to a new string.
  static std::u32string substitute(const Rule& rule, std::u32string text, std::size_t& matches,
                                   std::vector<MaskSpan>* spans = nullptr) {
    struct Scratch {
      std::vector<std::pair<std::size_t, std::size_t>> found;
      std::u32string mask;
    };
    Scratch& scratch = thread_scratch<Scratch>();
    std::vector<std::pair<std::size_t, std::size_t>>& found = scratch.found;
    std::u32string& mask = scratch.mask;
    // The matches of one huge text are not kept for the rest of the thread's life.
    struct Release {
      std::vector<std::pair<std::size_t, std::size_t>>& found;
      ~Release() {
        if (found.capacity() > 4096) std::vector<std::pair<std::size_t, std::size_t>>().swap(found);
      }
    } release{found};
    found.clear();
    matches = scan(rule, text,
                   [&](std::size_t start, std::size_t end) { found.emplace_back(start, end); });
    if (matches == 0) return text;
    // One span per match, at least: allocated once rather than grown through every smaller size.
    if (spans) spans->reserve(spans->size() + found.size());
    const std::u32string_view view(text);
    char32_t* const data = text.data();
    std::size_t written = 0;  // text[0, written) is the output so far
    std::size_t read = 0;     // text[read, ...) is input not yet looked at
    for (std::size_t i = 0; i < found.size(); ++i) {
      const auto [start, end] = found[i];
      mask.clear();
      append_masked_match(mask, rule.source->mask, view, start, end, rule.source->name,
                          rule.spans_lines, spans);
      const std::size_t at = written + (start - read);
      if (at + mask.size() > end) {
        // From here on the output is built in a new string: the output so far, text[0, written),
        // and the input from `read` on, which nothing has been written over yet.
        std::u32string out;
        out.reserve(text.size() + text.size() / 8);
        out.append(view.substr(0, written));
        out.append(view.substr(read, start - read));
        out += mask;
        std::size_t copied = end;
        for (++i; i < found.size(); ++i) {
          const auto [next_start, next_end] = found[i];
          out.append(view.substr(copied, next_start - copied));
          append_masked_match(out, rule.source->mask, view, next_start, next_end, rule.source->name,
                              rule.spans_lines, spans);
          copied = next_end;
        }
        out.append(view.substr(copied));
        return out;
      }
      if (written != read)
        std::char_traits<char32_t>::move(data + written, data + read, start - read);
      std::char_traits<char32_t>::copy(data + at, mask.data(), mask.size());
      written = at + mask.size();
      read = end;
    }
    if (written != read) {
      std::char_traits<char32_t>::move(data + written, data + read, text.size() - read);
    }
    text.resize(written + (text.size() - read));
    return text;
  }

  // Start positions worth trying, from `first` to `last` (PCRE2_UNSET: to the end of the text),
  // and the anchor they lead to (PCRE2_UNSET for a rule without anchors). `first` beyond the
  // text's end means that no position from `offset` on can match.
  struct Window {
    PCRE2_SIZE first;
    PCRE2_SIZE last;
    PCRE2_SIZE anchor;
  };

  static Window next_window(const Anchor& anchor, std::u32string_view text, PCRE2_SIZE offset) {
    if (anchor.characters.empty()) return {offset, PCRE2_UNSET, PCRE2_UNSET};
    // A start without an anchor of its own within reach is never in a window, and a start whose
    // anchor is further on lies in the window of any anchor between the two as well.
    for (std::size_t at = anchor.find(text, offset + anchor.nearest, text.size());
         at != std::u32string_view::npos; at = anchor.find(text, at + 1, text.size())) {
      const std::size_t floor = at - offset > anchor.farthest ? at - anchor.farthest : offset;
      std::size_t first = at;
      while (first > floor && anchor.leads(text[first - 1])) --first;
      if (first + anchor.nearest <= at) return {first, at - anchor.nearest, at};
      // Anchors right behind one that does not lead have no run before them (a run of digits).
      if (anchor.nearest > 0 && !anchor.leads(text[at])) {
        while (at + 1 < text.size() && anchor.characters.contains(text[at + 1])) ++at;
      }
    }
    return {PCRE2_UNSET, PCRE2_UNSET, PCRE2_UNSET};
  }
};

namespace {

// Compiles one expression and JITs it where the platform allows; `jit` tells which. Without JIT
// the interpreter gives the same matches, only more slowly, so a JIT failure is not an error.
pcre2_code* compile_rule(const RuleSource& source, const char* text, uint32_t options, bool& jit) {
  const std::u32string expression = utf8_to_u32(text);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()),
                                   expression.size(), options, &error, &error_offset, nullptr);
  if (!code) {
    throw std::runtime_error("the '" + std::string(source.name) +
                             "' pattern rule does not compile at offset " +
                             std::to_string(error_offset) + ": " + error_text(error));
  }
  jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  return code;
}

}  // namespace

PatternRules::PatternRules() : compiled_(std::make_unique<Compiled>()) {
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    const RuleSource& source = kRules[i];
    Compiled::Rule& rule = compiled_->rules[i];
    rule.source = &source;
    rule.spans_lines = std::string_view(source.name) == "case_id";
    const uint32_t options =
        source.anchor.characters.empty() ? PCRE2_UTF : PCRE2_UTF | PCRE2_USE_OFFSET_LIMIT;
    rule.code = compile_rule(source, source.compiled, options, rule.jit);
    if (source.rest) {
      // The start optimizations would look ahead for a character the rest needs ("." or "号") at
      // every anchor, far into the text when it is missing, which is as quadratic as what `rest`
      // avoids; anchored, they have nothing else to offer.
      rule.rest = compile_rule(source, source.rest,
                               PCRE2_UTF | PCRE2_ANCHORED | PCRE2_NO_START_OPTIMIZE, rule.rest_jit);
    }
  }
}

PatternRules::~PatternRules() = default;

const std::vector<std::pair<std::string, std::string>>& PatternRules::patterns() {
  static const std::vector<std::pair<std::string, std::string>> table = [] {
    std::vector<std::pair<std::string, std::string>> rules;
    for (const RuleSource& source : kRules) rules.emplace_back(source.name, source.expression);
    return rules;
  }();
  return table;
}

namespace {

// The matcher requires valid UTF-32. A surrogate or out-of-range value cannot be written out
// either (the UTF-8 writer turns it into U+FFFD), so it is matched as what it will become.
void replace_invalid_code_points(std::u32string& text) {
  for (std::size_t i = kInvalidCodePoints.find_in(text, 0, text.size()); i != std::u32string::npos;
       i = kInvalidCodePoints.find_in(text, i + 1, text.size())) {
    text[i] = kReplacementChar;
  }
}

}  // namespace

std::u32string PatternRules::apply_rule(std::string_view name, std::u32string text) const {
  for (const Compiled::Rule& rule : compiled_->rules) {
    if (std::string_view(rule.source->name) != name) continue;
    replace_invalid_code_points(text);
    std::size_t matches = 0;
    return Compiled::substitute(rule, std::move(text), matches);
  }
  throw std::invalid_argument("there is no pattern rule named '" + std::string(name) + "'");
}

std::u32string PatternRules::apply(std::u32string text, MaskCounts* counts) const {
  return apply(std::move(text), counts, nullptr, false);
}

std::u32string PatternRules::apply(std::u32string text, const PassSink& sink, bool valid) const {
  return apply(std::move(text), nullptr, &sink, valid);
}

std::u32string PatternRules::apply(std::u32string text, MaskCounts* counts, const PassSink* sink,
                                   bool valid) const {
  if (!valid) replace_invalid_code_points(text);
  std::optional<AsciiRuns> runs;
  // Kept from call to call: most texts give a few spans, and their storage is reused.
  std::vector<MaskSpan>& pass = thread_scratch<std::vector<MaskSpan>>();
  pass.clear();
  for (std::size_t i = 0; i < compiled_->rules.size(); ++i) {
    const Compiled::Rule& rule = compiled_->rules[i];
    const RunNeed& need = rule.source->runs;
    if (need.any()) {
      if (!runs) runs = AsciiRuns::of(text);
      if (!need.met_by(*runs)) continue;
    }
    std::size_t matches = 0;
    if (!sink || !*sink) {
      text = Compiled::substitute(rule, std::move(text), matches);
    } else {
      std::u32string next = Compiled::substitute(rule, std::move(text), matches, &pass);
      if (matches) (*sink)(i, pass);
      pass.clear();
      // The spans of one huge text are not kept for the rest of the thread's life.
      if (pass.capacity() > 4096) std::vector<MaskSpan>().swap(pass);
      text = std::move(next);
    }
    if (counts && matches) counts->add(rule.source->name, matches);
  }
  return text;
}

void PatternRules::make_valid(std::u32string& text) { replace_invalid_code_points(text); }

}  // namespace velmora
