// The compiled rules against Python's `re` running the rules as written (bench/reference_rules.py):
// random texts built from the characters where engines disagree (digits of other scripts, the
// whitespace set and its near misses, combining marks, the ideograph range's edges) and from
// fragments that nearly match each rule, so that the rewritten case_id and address forms are
// exercised on the same inputs as the written ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace
}  // namespace velmora
