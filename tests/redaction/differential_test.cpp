// SPDX-License-Identifier: AGPL-3.0-or-later
// The compiled rules against Python's `re` running the rules as written (bench/reference_rules.py):
// random texts built from the characters where engines disagree (digits of other scripts, the
// whitespace set and its near misses, combining marks, the ideograph range's edges) and from
// fragments that nearly match each rule, so that the rewritten case_id and address forms are
// exercised on the same inputs as the written ones. Then the rules whose compiled form matches part
// of the expression once per anchor (email, case_id, address) against PCRE2 itself running the
// expression as written, on a table and on random texts with long runs of what those rules
// backtrack over.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "redaction/pattern_rules.h"
#include "support/test_support.h"

namespace velmora {
namespace {

const std::filesystem::path kPython = "/usr/bin/python3";
const std::filesystem::path kReference =
    std::filesystem::path(VELMORA_SOURCE_ROOT) / "bench" / "reference_rules.py";

// Deterministic on every platform, unlike the standard distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(std::size_t percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  uint64_t state_;
};

const std::vector<char32_t> kWhitespace = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
    0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
// Look like whitespace or separators but are not in the set, and are not word characters either.
const std::vector<char32_t> kNotWhitespace = {0x180E, 0x200B, 0xFEFF};
// Combining marks (Mn, Mc, Me): never word characters.
const std::vector<char32_t> kMarks = {0x0301, 0x0308, 0x0903, 0x20DD, 0x302A};
// Decimal digits (Nd) outside ASCII: fullwidth, Arabic-Indic, Devanagari, Osmanya, mathematical.
const std::vector<char32_t> kOtherDigits = {0xFF10, 0xFF11, 0xFF13,  0xFF18,  0xFF19, 0x0660,
                                            0x0669, 0x0966, 0x104A0, 0x1D7CE, 0x1D7FF};
// Word characters that are not decimal digits (No, Nl, Lm, Lo outside the ideograph range).
const std::vector<char32_t> kOtherWord = {0x00B2, 0x2167, 0x3005, 0x3400, 0x9FA6, 0x20000, 0x00E9};
// The edges of the ideograph range and ideographs that none of the rules names.
const std::vector<char32_t> kIdeographs = {0x4E00, 0x9FA5, 0x7532, 0x4E59, 0x5F20, 0x4E09, 0x674E};
const std::vector<char32_t> kPunctuation = {U'@',   U'.', U'-', U':', U'(', U')', 0xFF08,
                                            0xFF09, U'_', U'%', U'+', U'*', U'/'};
// The literal ideographs of the rules (court, case_id, address).
const std::u32string kLiterals =
    U"法院检察号省自治区市州县路街巷弄道村里大厦酒店公司馆中心矿区花园新村中国华人民共和栋幢楼单元"
    U"室层"
    U"房队组";
const std::vector<std::u32string> kLiteralWords = {
    U"法院", U"检察院", U"中国", U"中华人民共和国", U"自治区", U"号楼", U"单元", U"大厦",
    U"新村", U"矿区",   U"花园", U"人民法院",       U"号",     U"省",   U"市",   U"区"};
const std::u32string kLetters = U"EeDdSsPpHhMmAaBbCcFfXxIOVZYGgKkRrTtUuWwLN";

std::u32string from_set(Random& r, std::u32string_view set, std::size_t count) {
  std::u32string s;
  for (std::size_t i = 0; i < count; ++i) s += set[r.below(set.size())];
  return s;
}

std::u32string alphabetic(Random& r, std::size_t count) {
  return from_set(r, U"abcdefghijklmnopqrstuvwxyzCNOM", count);
}

char32_t ascii_digit(Random& r) { return static_cast<char32_t>(U'0' + r.below(10)); }

char32_t any_digit(Random& r) { return r.chance(80) ? ascii_digit(r) : r.pick(kOtherDigits); }

std::u32string digits(Random& r, std::size_t count) {
  std::u32string s;
  for (std::size_t i = 0; i < count; ++i) s += r.chance(90) ? ascii_digit(r) : any_digit(r);
  return s;
}

char32_t ideograph(Random& r) {
  if (r.chance(40)) return kLiterals[r.below(kLiterals.size())];
  if (r.chance(50)) return r.pick(kIdeographs);
  return static_cast<char32_t>(0x4E00 + r.below(0x9FA5 - 0x4E00 + 1));
}

std::u32string ideographs(Random& r, std::size_t count) {
  std::u32string s;
  for (std::size_t i = 0; i < count; ++i) s += ideograph(r);
  return s;
}

std::u32string spaces(Random& r) {
  std::u32string s;
  for (std::size_t i = r.below(3); i > 0; --i) s += r.pick(kWhitespace);
  return s;
}

std::u32string letters(Random& r, std::size_t count) {
  std::u32string s;
  for (std::size_t i = 0; i < count; ++i) {
    s += r.chance(75) ? kLetters[r.below(kLetters.size())] : ascii_digit(r);
  }
  return s;
}

// A fragment that matches some rule, or nearly does.
std::u32string near_match(Random& r) {
  switch (r.below(10)) {
    case 0:  // e-mail, usually after a boundary
      return (r.chance(50) ? U" " : U"") + letters(r, 1 + r.below(6)) +
             (r.chance(30) ? U"." : U"") + letters(r, r.below(3)) + U"@" + letters(r, r.below(6)) +
             (r.chance(80) ? U"." : U"-") + alphabetic(r, r.below(5)) + (r.chance(50) ? U" " : U"");
    case 1:  // phone, identity card, bank card: digit runs starting suitably
      return (r.chance(50) ? U" " : U"") + std::u32string(r.chance(50) ? U"1" : U"62") +
             digits(r, 8 + r.below(12)) + (r.chance(50) ? U" " : U"");
    case 2:  // identity card with a plausible date
      return std::u32string(1, static_cast<char32_t>(U'2' + r.below(8))) + digits(r, 5) +
             (r.chance(50) ? U"19" : U"20") + digits(r, 2) + (r.chance(50) ? U"0" : U"1") +
             digits(r, 1) + (r.chance(50) ? U"1" : U"3") + digits(r, 4) +
             (r.chance(30) ? U"X" : U"");
    case 9: {  // unified social credit code
      std::u32string s = from_set(r, U"123456789ABCDEFGHJKLMNPQRTUWXY", 2) + digits(r, 6);
      return s + from_set(r, U"0123456789ABCDEFGHJKLMNPQRTUWXYIOSVZ", 8 + r.below(4));
    }
    case 3:  // passport, company code
      return letters(r, 6 + r.below(8));
    case 4:  // court
      return ideographs(r, r.below(8)) + (r.chance(50) ? U"法院" : U"检察院");
    case 5: {  // case number
      std::u32string s = spaces(r) + (r.chance(50) ? U"（" : U"(") + digits(r, 3 + r.below(2)) +
                         (r.chance(50) ? U"）" : U")") + spaces(r) + ideographs(r, 1 + r.below(3));
      if (r.chance(60)) s += digits(r, 1 + r.below(3));
      s += ideographs(r, r.below(3)) + digits(r, r.below(5)) + spaces(r);
      if (r.chance(80)) s += U"号";
      return s + spaces(r);
    }
    case 6: {  // MAC address
      std::u32string s;
      const std::size_t groups = 4 + r.below(3);
      for (std::size_t i = 0; i < groups; ++i) {
        if (i > 0) s += r.chance(50) ? U':' : U'-';
        s += letters(r, 2);
      }
      return s;
    }
    case 7: {  // address
      std::u32string s;
      if (r.chance(20)) s += r.chance(50) ? U"中国" : U"中华人民共和国";
      s += ideographs(r, 1 + r.below(8));
      if (r.chance(50)) s += r.pick(kLiteralWords);
      s += ideographs(r, r.below(6));
      if (r.chance(30)) s += U"-";
      s += digits(r, r.below(4)) + ideographs(r, r.below(3)) + digits(r, 1 + r.below(5));
      if (r.chance(50)) s += r.pick(kLiteralWords);
      return s + digits(r, r.below(4));
    }
    default:  // a long ideograph run, sometimes broken by digits
      return ideographs(r, 20 + r.below(60)) + (r.chance(50) ? digits(r, 1 + r.below(4)) : U"");
  }
}

// One token of noise from the classes where engines tend to disagree.
std::u32string noise(Random& r) {
  switch (r.below(10)) {
    case 0:
      return std::u32string(1, r.pick(kWhitespace));
    case 1:
      return std::u32string(1, r.pick(kNotWhitespace));
    case 2:
      return std::u32string(1, r.pick(kMarks));
    case 3:
      return std::u32string(1, r.pick(kOtherDigits));
    case 4:
      return std::u32string(1, r.pick(kOtherWord));
    case 5:
      return std::u32string(1, r.pick(kPunctuation));
    case 6:
      return digits(r, 1 + r.below(4));
    case 7:
      return letters(r, 1 + r.below(4));
    default:
      return ideographs(r, 1 + r.below(4));
  }
}

std::u32string random_text(Random& r) {
  std::u32string text;
  const std::size_t tokens = 1 + r.below(12);
  for (std::size_t i = 0; i < tokens; ++i) text += r.chance(45) ? near_match(r) : noise(r);
  return text;
}

std::string to_codepoints(const std::u32string& text) {
  std::ostringstream out;
  out << std::hex;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) out << ' ';
    out << static_cast<uint32_t>(text[i]);
  }
  return out.str();
}

std::u32string from_codepoints(const std::string& line) {
  std::istringstream in(line);
  in >> std::hex;
  std::u32string text;
  for (uint32_t c = 0; in >> c;) text += static_cast<char32_t>(c);
  return text;
}

// Runs the reference over `input`, returning its standard output.
std::string run_reference(const std::string& mode, const std::string& input) {
  const std::filesystem::path dir = test::make_temp_dir("reference");
  test::write_bytes(dir / "in.txt", input);
  const std::string command = kPython.string() + " '" + kReference.string() + "' " + mode + " < '" +
                              (dir / "in.txt").string() + "' > '" + (dir / "out.txt").string() +
                              "'";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command;
  return test::read_bytes(dir / "out.txt");
}

class Differential : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kPython)) GTEST_SKIP() << kPython << " is missing";
  }
};

TEST_F(Differential, RuleTableIsTheOneTheReferenceRuns) {
  std::string expected;
  for (const auto& [name, expression] : PatternRules::patterns()) {
    expected += name + "\t" + expression + "\n";
  }
  EXPECT_EQ(run_reference("--table", ""), expected);
}

TEST_F(Differential, RandomTextsAreMaskedExactlyAsPythonReMasksThem) {
  constexpr std::size_t kTexts = 6000;
  Random random(20240611);
  std::vector<std::u32string> texts;
  std::string input;
  for (std::size_t i = 0; i < kTexts; ++i) {
    texts.push_back(random_text(random));
    input += to_codepoints(texts.back()) + "\n";
  }
  std::istringstream reference(run_reference("--codepoints", input));

  const PatternRules rules;
  std::size_t changed = 0;
  std::size_t mismatches = 0;
  std::string line;
  for (const std::u32string& text : texts) {
    ASSERT_TRUE(std::getline(reference, line)) << "the reference gave fewer lines than texts";
    const std::u32string expected = from_codepoints(line);
    const std::u32string actual = rules.apply(text);
    changed += actual != text;
    if (actual != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "input:     " << to_codepoints(text) << "\n  (" << test::u8(text)
                    << ")\nexpected:  " << test::u8(expected)
                    << "\nactual:    " << test::u8(actual);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The generator is only useful while most texts hit at least one rule.
  EXPECT_GT(changed, kTexts / 2);
}

// One global substitution with a rule's expression as written, compiled by PCRE2 with Unicode
// properties for \b and \w: a plain left-to-right loop with no anchors, windows or rewrites.
class WrittenRule {
 public:
  explicit WrittenRule(std::u32string_view expression) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                              PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
    if (!code_) throw std::runtime_error("written rule does not compile: " + std::to_string(error));
    data_.reset(pcre2_match_data_create(8, nullptr));
  }

  // `text` with every match replaced by mask(match).
  template <typename Mask>
  std::u32string substitute(const std::u32string& text, Mask mask) const {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::u32string out;
    std::size_t offset = 0;
    while (offset <= text.size()) {
      const int rc =
          pcre2_match(code_.get(), subject, text.size(), offset, 0, data_.get(), nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) throw std::runtime_error("written rule failed: " + std::to_string(rc));
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_.get());
      out.append(text, offset, ovector[0] - offset);
      out += mask(std::u32string_view(text).substr(ovector[0], ovector[1] - ovector[0]));
      offset = ovector[1];
    }
    if (offset < text.size()) out.append(text, offset);
    return out;
  }

 private:
  struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
  };
  struct DataFree {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
  };
  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_data, DataFree> data_;
};

std::u32string expression_of(std::string_view rule) {
  for (const auto& [name, expression] : PatternRules::patterns()) {
    if (name == rule) return test::u32(expression);
  }
  throw std::runtime_error("no rule " + std::string(rule));
}

std::u32string email_mask(std::u32string_view match) {
  const std::u32string_view domain = match.substr(match.find(U'@') + 1);
  return std::u32string(1, match.front()) + U"***@" +
         std::u32string(domain.substr(0, domain.find(U'.'))) + U"***";
}

std::u32string even_mask(std::u32string_view match) {
  return std::u32string(match.size() / 2 * 2, U'*');
}

bool is_break(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// `mask` applied to a match without its line breaks, which stay in place: the masked characters
// are laid over the others in order, the last run of them taking what is left.
template <typename Mask>
auto keeping_breaks(Mask mask) {
  return [mask](std::u32string_view match) {
    std::u32string rest;
    for (const char32_t c : match) {
      if (!is_break(c)) rest += c;
    }
    const std::u32string masked = mask(rest);
    std::size_t last = match.size();
    for (std::size_t i = match.size(); i > 0; --i) {
      if (!is_break(match[i - 1])) {
        last = i - 1;
        break;
      }
    }
    std::u32string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < match.size(); ++i) {
      if (is_break(match[i])) {
        out += match[i];
      } else if (i == last) {
        out += masked.substr(std::min(used, masked.size()));
        used = masked.size();
      } else if (used < masked.size()) {
        out += masked[used++];
      }
    }
    return out;
  };
}

// Characters that an e-mail match is made of or stops at: every kind of boundary neighbour
// (letters of other scripts, numbers that are not digits, marks, ideographs) and the "@".
const std::u32string kEmailAlphabet = U"aZe0._%+-@@..--_ \u4E2D\u0301\u00E9\u00B2\u216B\u3000:";
const std::vector<std::u32string> kEmailFragments = {U"@b.cn",   U"@mail.example.com", U".cc",
                                                     U"@x-y.zz", U"@a.b.c1",           U"@.ee"};

// A random text over `alphabet` and `fragments`, sometimes with a short unit repeated into a long
// run.
std::u32string random_over(Random& r, std::u32string_view alphabet,
                           const std::vector<std::u32string>& fragments,
                           std::size_t longest_run = 450) {
  std::u32string text;
  const std::size_t pieces = 1 + r.below(8);
  for (std::size_t i = 0; i < pieces; ++i) {
    if (r.chance(30)) {
      text += r.pick(fragments);
    } else if (r.chance(15)) {
      const std::u32string unit = from_set(r, alphabet, 1 + r.below(3));
      for (std::size_t n = 50 + r.below(longest_run - 50); n > 0; --n) text += unit;
    } else {
      text += from_set(r, alphabet, r.below(12));
    }
  }
  return text;
}

class AgainstWrittenExpression : public ::testing::Test {
 protected:
  const PatternRules rules_;
};

TEST_F(AgainstWrittenExpression, EmailTableMatchesTheWrittenExpression) {
  const WrittenRule written(expression_of("email"));
  const std::vector<std::u32string> table = {
      U"zhang.san@mail.example.com",
      U"邮箱a.b@example.com",
      U"a.a.a.a.a.a.a.a.a.a.a@",
      U"a.a.a.a.a.a.a@b.cn",
      U"\u4E2Daaaaaaaaaa@b.cn",
      U"%%%%%%%%a@b.cn",
      U"..a@b.cn",
      U"a@b.c.d.ee1",
      U"a@b.cc.d@x.yy",
      U"a@b.cc-",
      U"a@b.cc_",
      U"a@b.cc\u0301",
      U"x@y.org@z.cn",
      U"a@b@c.dd",
      U"a@.b.cc",
      U"a@b..cc",
      U"-a@b.cc-",
      U"_a@b.cc",
      U"a@b.c",
      U"a@b.cc.",
      U"\u00B2a@b.cc \u216Ba@b.cc \u00E9a@b.cc",
  };
  for (const std::u32string& text : table) {
    EXPECT_EQ(test::u8(rules_.apply_rule("email", text)),
              test::u8(written.substitute(text, email_mask)))
        << "input: " << test::u8(text);
  }
}

TEST_F(AgainstWrittenExpression, EmailOnRandomTextsMatchesTheWrittenExpression) {
  const WrittenRule written(expression_of("email"));
  Random random(77001);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < 4000; ++i) {
    const std::u32string text = random_over(random, kEmailAlphabet, kEmailFragments);
    const std::u32string expected = written.substitute(text, email_mask);
    changed += expected != text;
    ASSERT_EQ(test::u8(rules_.apply_rule("email", text)), test::u8(expected))
        << "input: " << to_codepoints(text);
  }
  EXPECT_GT(changed, 400u);
}

// The rule's expression with \s written out as the 29 whitespace characters (PCRE2's own \s is
// another set: it lacks U+001C to U+001F and has U+180E, which is not what the rules mean) and
// \uXXXX as \x{XXXX}, which is how PCRE2 spells a code point.
std::u32string pcre2_spelling(std::string_view rule) {
  std::u32string expression = expression_of(rule);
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

TEST_F(AgainstWrittenExpression, CaseIdOnRandomTextsMatchesTheWrittenExpression) {
  const WrittenRule written(pcre2_spelling("case_id"));
  const std::u32string alphabet = U"  \u3000\n\u180E\u001C(（)）甲乙号号1２\u9FA6a";
  const std::vector<std::u32string> fragments = {U"（2019）", U"(2020)",    U"（2021)",
                                                 U"甲乙12号", U"甲1乙2 号", U"\u4E00\u9FA5１２号"};
  Random random(77002);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::u32string text = random_over(random, alphabet, fragments);
    const std::u32string expected = written.substitute(text, keeping_breaks(even_mask));
    changed += expected != text;
    ASSERT_EQ(test::u8(rules_.apply_rule("case_id", text)), test::u8(expected))
        << "input: " << to_codepoints(text);
  }
  EXPECT_GT(changed, 200u);
}

// Runs of "市" and digits separated by the house-number suffixes reach the test the compiled form
// makes at each digit from both sides.
TEST_F(AgainstWrittenExpression, AddressOnRandomTextsMatchesTheWrittenExpression) {
  const WrittenRule written(pcre2_spelling("address"));
  const std::u32string alphabet = U"甲乙市市省州区号栋幢楼单元室-1234５\u0661a \u9FA6";
  const std::vector<std::u32string> fragments = {
      U"号楼", U"单元", U"自治区", U"中华人民共和国", U"大厦", U"88号3单元502室", U"1号1单元1"};
  Random random(77003);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < 1500; ++i) {
    // The written form backtracks heavily on long runs; its own time grows fast with them.
    const std::u32string text = random_over(random, alphabet, fragments, 100);
    const std::u32string expected = written.substitute(text, even_mask);
    changed += expected != text;
    ASSERT_EQ(test::u8(rules_.apply_rule("address", text)), test::u8(expected))
        << "input: " << to_codepoints(text);
  }
  EXPECT_GT(changed, 300u);
}

TEST_F(AgainstWrittenExpression, UnknownRuleNameIsRefused) {
  EXPECT_THROW(rules_.apply_rule("fax", U"x"), std::invalid_argument);
}

}  // namespace
}  // namespace velmora
