// SPDX-License-Identifier: AGPL-3.0-or-later
// The pipeline's spans: how the replacements of successive stages become spans of the original
// text, the net that masks what an earlier stage left of a rule match, and writers that apply
// the spans they are given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/logger.h"
#include "documents/pdf/pdf_masking.h"
#include "documents/txt/txt_masking.h"
#include "redaction/sensitive_filter.h"
#include "redaction/span_composition.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::u32;
using test::u8;
using ::testing::Contains;
using ::testing::HasSubstr;

std::u32string stars(std::size_t n) { return std::u32string(n, U'*'); }

// Renders spans as one string, so that two lists compare with a single EXPECT_EQ and a failure
// prints both in readable form: {2, 4, U"**", "a"} becomes "[2,4) ** a; ". An empty list gives an
// empty string. Start, end, replacement and kind all take part, so a difference in any of them
// fails the comparison.
std::string describe(const std::vector<MaskSpan>& spans) {
  std::string out;
  for (const MaskSpan& s : spans) {
    out += "[" + std::to_string(s.start) + "," + std::to_string(s.end) + ") " + u8(s.replacement) +
           " " + s.kind + "; ";
  }
  return out;
}

// Spans a writer can apply: sorted, disjoint, inside the text, no line break inside one.
void expect_well_formed(std::u32string_view original, const MaskedText& masked) {
  // The end of the previous span. Requiring it to be at most the next start checks order and
  // disjointness at once. Touching spans pass: after [0,2) a span may start at 2.
  std::size_t from = 0;
  for (const MaskSpan& span : masked.spans) {
    EXPECT_LE(from, span.start) << describe(masked.spans);
    EXPECT_LE(span.start, span.end) << describe(masked.spans);
    EXPECT_LE(span.end, original.size()) << describe(masked.spans);
    // The second bound is needed because the EXPECT checks above don't stop the function: a span
    // that ends past the text would otherwise read beyond it here.
    for (std::size_t i = span.start; i < span.end && i < original.size(); ++i) {
      EXPECT_FALSE(is_line_break(original[i])) << describe(masked.spans);
    }
    from = span.end;
  }
  // The spans alone have to reproduce the masked text. A span that is missing, or whose
  // replacement differs from what the pipeline wrote, shows up here even when the positions are in
  // order.
  EXPECT_EQ(u8(apply_spans(original, masked.spans)), u8(masked.text)) << describe(masked.spans);
}

// Two coordinate systems meet here: `earlier` and `expected` count in the original, `edits` in the
// text the earlier spans produce. A replacement that is partly edited can't be mapped back
// character by character, so its whole original range joins the edit. With "12" turned into "XY",
// the edit [1,3) takes "bX" of "abXYcdef"; the result is [1,4) with "#Y", the untouched Y being
// carried along.
TEST(ComposeSpans, LaterEditsBecomeSpansOfTheOriginal) {
  // The original "ab12cdef": the earlier span turns "12" into "**" or into something longer or
  // shorter; the edits are positions of that stage's output.
  const struct {
    const char* name;
    std::vector<MaskSpan> earlier;
    std::vector<MaskSpan> edits;
    // A merged span carries the kind of the first edit in it: edits "e" and "f" inside one
    // replacement give one span of kind "e". An earlier span that no edit takes in keeps its own
    // kind.
    std::vector<MaskSpan> expected;
  } cases[] = {
      {"no earlier span", {}, {{1, 3, U"#", "e"}}, {{1, 3, U"#", "e"}}},
      {"no edit", {{2, 4, U"**", "a"}}, {}, {{2, 4, U"**", "a"}}},
      {"edit after a longer replacement is shifted back",
       {{2, 4, U"XYZW", "a"}},
       {{7, 8, U"#", "e"}},  // "d" in "abXYZWcdef"
       {{2, 4, U"XYZW", "a"}, {5, 6, U"#", "e"}}},
      {"edit before and touching the earlier span",
       {{2, 4, U"**", "a"}},
       {{0, 2, U"#", "e"}},
       {{0, 2, U"#", "e"}, {2, 4, U"**", "a"}}},
      {"edit covering the earlier replacement exactly",
       {{2, 4, U"**", "a"}},
       {{2, 4, U"#", "e"}},
       {{2, 4, U"#", "e"}}},
      {"edit taking the start of the earlier replacement",
       {{2, 4, U"XY", "a"}},
       {{1, 3, U"#", "e"}},
       {{1, 4, U"#Y", "e"}}},
      {"edit taking the end of the earlier replacement",
       {{2, 4, U"XY", "a"}},
       {{3, 5, U"#", "e"}},
       {{2, 5, U"X#", "e"}}},
      {"edit inside the earlier replacement",
       {{2, 4, U"XYZ", "a"}},
       {{3, 4, U"#", "e"}},
       {{2, 4, U"X#Z", "e"}}},
      {"two edits inside one earlier replacement become one span",
       {{2, 4, U"WXYZ", "a"}},
       {{2, 3, U"1", "e"}, {4, 5, U"2", "f"}},
       {{2, 4, U"1X2Z", "e"}}},
      {"two edits joined through one earlier replacement, with text outside it",
       {{2, 4, U"XY", "a"}},
       {{0, 3, U"#", "e"}, {3, 6, U"%", "f"}},  // "abX" and "Ycd" of "abXYcdef"
       {{0, 6, U"#%", "e"}}},
      {"one edit over two earlier spans and the text between",
       {{1, 2, U"B", "a"}, {4, 5, U"C", "b"}},
       {{1, 5, U"#", "e"}},
       {{1, 5, U"#", "e"}}},
      {"an earlier span that replaced with nothing, inside the edit",
       {{2, 4, U"", "a"}},
       {{1, 3, U"#", "e"}},  // "bc" of "abcdef"
       {{1, 5, U"#", "e"}}},
      {"an earlier span that replaced with nothing, right after the edit",
       {{2, 4, U"", "a"}},
       {{1, 2, U"#", "e"}},
       {{1, 2, U"#", "e"}, {2, 4, U"", "a"}}},
      {"edits around untouched spans",
       {{1, 2, U"B", "a"}, {5, 6, U"D", "b"}},
       {{0, 1, U"#", "e"}, {3, 4, U"%", "f"}, {6, 8, U"&", "g"}},
       {{0, 1, U"#", "e"},
        {1, 2, U"B", "a"},
        {3, 4, U"%", "f"},
        {5, 6, U"D", "b"},
        {6, 8, U"&", "g"}}},
  };
  const std::u32string original = U"ab12cdef";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u32string before = apply_spans(original, c.earlier);
    // The reference result, reached by applying the two stages one after the other without any
    // composition.
    const std::u32string after = apply_spans(before, c.edits);
    const std::vector<MaskSpan> composed = compose_spans(c.earlier, c.edits);
    // Checks the exact shape of the spans. The text comparison below can't do that, since
    // different lists of spans can produce the same text.
    EXPECT_EQ(describe(composed), describe(c.expected));
    EXPECT_EQ(u8(apply_spans(original, composed)), u8(after));
  }
}

// Deterministic on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // Returns a value from 0 to n - 1; n must not be 0, because it is the divisor. The
  // multiplication wraps modulo 2^64, which is well defined for unsigned integers. The upper bits
  // are used because the low bits of such a generator repeat after short periods.
  std::size_t below(std::size_t n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((state_ >> 33) % n);
  }

 private:
  uint64_t state_;
};

// Random stages over random texts: whatever the edits, the composed spans turn the original into
// the last stage's output and stay disjoint.
TEST(ComposeSpans, RandomStagesComposeExactly) {
  // The seed is fixed, so a failing round and stage can be reproduced by running the test again.
  // Adding or removing a call to below() changes all the values drawn after it.
  Random r(20261221);
  for (int round = 0; round < 3000; ++round) {
    std::u32string original;
    // The length is drawn once, in the loop's initializer, and ranges from 0 to 19, so empty
    // originals are covered too.
    for (std::size_t i = 0, n = r.below(20); i < n; ++i) original += U"ab1*"[r.below(4)];
    std::vector<MaskSpan> spans;
    std::u32string current = original;
    for (int stage = 0; stage < 4; ++stage) {
      std::vector<MaskSpan> edits;
      // Builds edits that are sorted and disjoint. The loop has no step of its own: it ends
      // because `end` is always beyond `start`, so `at` grows on each pass, or because the drawn
      // start falls past the text.
      for (std::size_t at = 0; at < current.size();) {
        const std::size_t start = at + r.below(4);
        if (start >= current.size()) break;
        // An edit covers one to four characters, cut off at the end of the text. With `at` 5, a
        // drawn offset of 2 and a drawn length of 3, it is [7,11) in a text of at least 11
        // characters.
        const std::size_t end = std::min(current.size(), start + 1 + r.below(4));
        // A replacement has zero to three characters, so edits may delete, shrink, keep or
        // lengthen the text.
        edits.push_back({start, end, std::u32string(r.below(4), U"XYZ"[stage % 3]), "k"});
        // Adding 0 lets the next edit touch this one; adding 1 leaves at least one character
        // between them.
        at = end + r.below(2);
      }
      // This has to come before the composition, which moves from `edits`. The edits count in the
      // text of the previous stage, so `current` is also still needed in its old state here.
      current = apply_spans(current, edits);
      // After each stage `spans` still counts in the original, however many stages went before,
      // which is why the next line can apply it to `original` directly.
      spans = compose_spans(std::move(spans), std::move(edits));
      ASSERT_EQ(u8(apply_spans(original, spans)), u8(current))
          << "round " << round << " stage " << stage << ": " << describe(spans);
    }
  }
}

// A recognizer that reports given entities and how many of its windows failed.
class ScriptedRecognizer : public EntityRecognizer {
 public:
  explicit ScriptedRecognizer(std::vector<Entity> entities, RecognitionStats stats = {},
                              std::string load_problem = {})
      : entities_(std::move(entities)), stats_(stats), load_problem_(std::move(load_problem)) {}
  bool enabled() const override { return true; }
  // Fails the test if the pipeline takes this way to the entities instead of
  // extract_for_masking(). The failure isn't fatal, so an empty list is returned and the test runs
  // on.
  std::vector<Entity> extract(const std::u32string&) override {
    ADD_FAILURE() << "the entity stage asks for the entities to mask";
    return {};
  }
  std::vector<Entity> extract_for_masking(const std::u32string& text) override {
    std::vector<Entity> found;
    for (const Entity& e : entities_) {
      // Reports an entity only where the text really holds it, so one recognizer can serve several
      // texts. The bound is checked first because substr() throws when its start lies past the
      // end.
      if (e.end <= text.size() && text.substr(e.start, e.end - e.start) == e.text) {
        found.push_back(e);
      }
    }
    return found;
  }
  // The same figures after any extraction: a caller that adds them up per piece of text counts
  // them once for each piece.
  RecognitionStats last_stats() const override { return stats_; }
  std::string load_problem() const override { return load_problem_; }

 private:
  std::vector<Entity> entities_;
  RecognitionStats stats_;
  std::string load_problem_;
};

// Derives the end from the text's length in code points, so an entity's range and its text can't
// disagree.
Entity entity(const std::u32string& text, const std::string& type, std::size_t start) {
  return {text, type, start, start + text.size()};
}

// One text with the entities and words to apply to it, and the result after all stages. Positions
// in `entities` and `spans` both count in `text`.
struct PipelineCase {
  const char* name;
  std::u32string text;
  std::vector<Entity> entities;
  WordMap words;
  std::u32string expected;
  std::vector<MaskSpan> spans;  // empty: not checked beyond being well formed
};

// Runs the cases through the whole pipeline, with a new filter for each so that no entity or word
// carries over. Besides the text and the spans it checks that mask_text() and _replace_text() give
// the same output.
void run_pipeline_cases(const std::vector<PipelineCase>& cases) {
  for (const PipelineCase& c : cases) {
    SCOPED_TRACE(c.name);
    SensitiveWordFilter filter(std::make_unique<ScriptedRecognizer>(c.entities));
    filter.update_sensitive_words(c.words);
    const MaskedText masked = filter.mask_text(c.text);
    EXPECT_EQ(u8(masked.text), u8(c.expected));
    expect_well_formed(c.text, masked);
    if (!c.spans.empty()) {
      EXPECT_EQ(describe(masked.spans), describe(c.spans));
    }
    EXPECT_EQ(filter._replace_text(c.text), masked.text);
  }
}

// The expected results fix the order of the stages: entities, then words, then rules. Words see an
// entity's mask, and rules see what words wrote. In "拨甲5678" the word turns 甲 into "1381234", the
// phone rule matches the eleven digits that result, and its span maps back to [1,6): 甲 and the
// four digits after it.
TEST(PipelineSpans, StagesComposeIntoSpansOfTheOriginal) {
  run_pipeline_cases({
      {"entity and rule side by side",
       U"张三13812345678",
       {entity(U"张三", "name", 0)},
       {},
       U"张*138******78",
       {{0, 2, U"张*", "name"}, {2, 13, U"138******78", "phone"}}},
      {"rule over a whole word-table replacement",
       U"联系号码",
       {},
       {{U"号码", U"13812345678"}},
       U"联系138******78",
       {{2, 4, U"138******78", "phone"}}},
      {"rule over part of a word-table replacement and the text after it",
       U"拨甲5678",
       {},
       {{U"甲", U"1381234"}},
       U"拨138******78",
       {{1, 6, U"138******78", "phone"}}},
      {"word over an entity's mask",
       U"张三说",
       {entity(U"张三", "name", 0)},
       {{U"张*", U"某人"}},
       U"某人说",
       {{0, 2, U"某人", "word_table"}}},
      {"two words, the second over the first's replacement",
       U"甲方公司",
       {},
       {{U"甲方", U"乙方"}, {U"乙方公司", U"X"}},
       U"X",
       {{0, 4, U"X", "word_table"}}},
      {"overlapping entities are one span",
       U"由青禾科技有限公司提供",
       {entity(U"青禾科技有限公司", "company", 1), entity(U"科技", "organization", 3)},
       {},
       U"由青*******提供",
       {{1, 9, U"青*******", "company"}}},
      {"touching entities stay apart",
       U"张三李四",
       {entity(U"张三", "name", 0), entity(U"李四", "name", 2)},
       {},
       U"张*李*",
       {{0, 2, U"张*", "name"}, {2, 4, U"李*", "name"}}},
      {"a line break inside an entity stays outside its spans",
       U"的张\n三的",
       {entity(U"张\n三", "name", 1)},
       {},
       U"的张\n*的",
       {{1, 2, U"张", "name"}, {3, 4, U"*", "name"}}},
      {"a line break inside a case number stays outside its spans",
       U"见 (2021)\n沪01民终123 号\n判决",
       {},
       {},
       U"见" + stars(7) + U"\n" + stars(9) + U"\n判决",
       {{1, 8, stars(7), "case_id"}, {9, 19, stars(9), "case_id"}}},
      {"invalid code points count as U+FFFD",
       std::u32string{U'x', static_cast<char32_t>(0xD800), U'y'},
       {},
       {},
       U"x\uFFFDy",
       {}},
  });
}

// An entity or a word-table entry that takes in part of a number splits it and the rules no longer
// see it whole: the output then masks at least what the rules alone would mask of it.
TEST(PipelineSpans, NoRuleMatchOfTheOriginalStaysReadable) {
  // In the first case the entity takes "王芳1", leaving "3812345678", which the phone rule doesn't
  // match. On the original the rule would star positions 5 to 10, so the net adds [5,11) and
  // leaves "38" and "78" readable, as the rule does. In the third case the word entry deletes
  // "1234"; its span [5,9) now writes four stars but keeps the kind word_table, and [9,11) is
  // added as phone.
  run_pipeline_cases({
      {"an entity that takes in a digit of a phone number",
       U"王芳13812345678",
       {entity(U"王芳1", "name", 0)},
       {},
       U"王**38******78",
       {{0, 3, U"王**", "name"}, {5, 11, stars(6), "phone"}}},
      {"an entity that takes in a digit of an identity number, which phone then splits",
       U"原告张伟110105198503127619。",
       {entity(U"张伟1", "name", 2)},
       {},
       U"原告张**1" + stars(16) + U"。",
       {{2, 5, U"张**", "name"}, {6, 22, stars(16), "identity_card"}}},
      {"a word-table entry inside a number",
       U"电话13812345678",
       {},
       {{U"1234", U""}},
       U"电话138******78",
       {{5, 9, U"****", "word_table"}, {9, 11, U"**", "phone"}}},
      {"a word-table entry that takes the start of an identity number",
       U"号110105200503071234",
       {},
       {{U"号1101", U"编号"}},
       U"编号" + stars(14),
       {{0, 5, U"编号", "word_table"},
        {5, 17, stars(12), "mac_address"},
        {17, 19, U"**", "identity_card"}}},
      {"a case number split by an entity keeps its line break",
       U"（2023）京0105民初12345号\n",
       {entity(U"京", "government", 6)},
       {},
       stars(19) + U"\n",
       {{0, 19, stars(19), "case_id"}}},
      // Where the output already masks everything, nothing changes.
      {"the word table masks the whole number",
       U"联系13812345678",
       {},
       {{U"13812345678", U"[电话]"}},
       U"联系[电话]",
       {{2, 13, U"[电话]", "word_table"}}},
      {"a name next to a number",
       U"王芳13812345678",
       {entity(U"王芳", "name", 0)},
       {},
       U"王*138******78",
       {{0, 2, U"王*", "name"}, {2, 13, U"138******78", "phone"}}},
      {"the whole number inside an entity",
       U"甲13812345678乙",
       {entity(U"甲13812345678", "company", 0)},
       {},
       U"甲" + stars(11) + U"乙",
       {{0, 12, U"甲" + stars(11), "company"}}},
  });
}

// A combining mark or variation selector belongs to the character before it. A name that is one
// such character is masked entirely, with a star per code point, while a longer one keeps its
// first character together with its marks. The span lists are empty, so only the text and the
// spans' form are checked.
TEST(PipelineSpans, AnEntityKeepsItsFirstCharacterAsTheReaderSeesIt) {
  run_pipeline_cases({
      {"a name of one character with a combining accent",
       U"的李\u0301的",
       {entity(U"李\u0301", "name", 1)},
       {},
       U"的**的",
       {}},
      {"with a variation selector",
       U"的李\uFE0F的",
       {entity(U"李\uFE0F", "name", 1)},
       {},
       U"的**的",
       {}},
      {"with a supplementary variation selector",
       U"的李\U000E0100的",
       {entity(U"李\U000E0100", "name", 1)},
       {},
       U"的**的",
       {}},
      {"with an enclosing mark",
       U"的李\u20DD的",
       {entity(U"李\u20DD", "name", 1)},
       {},
       U"的**的",
       {}},
      {"a longer name keeps its first character with its marks",
       U"的李\u0301\uFE0F四的",
       {entity(U"李\u0301\uFE0F四", "name", 1)},
       {},
       U"的李\u0301\uFE0F*的",
       {}},
      {"a mark on a later character is masked",
       U"的李四\u0301的",
       {entity(U"李四\u0301", "name", 1)},
       {},
       U"的李**的",
       {}},
  });
}

// Counts come from the spans: a rule match over a word-table replacement is one item, the rule's.
TEST(PipelineSpans, CountsAreThoseOfTheSpans) {
  // One filter serves both texts: the entity "王芳1" isn't found in "联系号码", so the first text
  // involves only the word table and the rules.
  SensitiveWordFilter filter(
      std::make_unique<ScriptedRecognizer>(std::vector<Entity>{entity(U"王芳1", "name", 0)}));
  filter.update_sensitive_words({{U"号码", U"13812345678"}});
  MaskCounts counts;
  // The word table writes a phone number over 号码 and the phone rule then masks it. Both changes
  // end in one span of kind phone, so no word_table item is counted.
  filter._replace_text(U"联系号码", &counts);
  EXPECT_EQ(describe_counts(counts), "1 phone");
  MaskCounts split;
  filter._replace_text(U"王芳13812345678", &split);
  EXPECT_EQ(describe_counts(split), "1 name, 1 phone");  // the net's span counts for the rule
}

// Random texts with word maps and entities: the spans always rebuild the text exactly.
TEST(PipelineSpans, RandomTextsGiveWellFormedSpans) {
  Random r(77);
  // The pieces are joined without separators, so numbers can run into each other or into the
  // single "1", and line breaks can land next to any of them.
  const std::vector<std::u32string> pieces = {U"13812345678",
                                              U"张三",
                                              U"\n",
                                              U"（2023）京0105民初12345号",
                                              U"a@b.cn",
                                              U" ",
                                              U"法院",
                                              U"号",
                                              U"110105199003071234",
                                              U"北京市朝阳区建国路88号",
                                              U"E12345678",
                                              U"\t",
                                              U"1",
                                              U"\r\n"};
  // Besides the empty map these include entries that cut into the numbers above: "1234" is deleted
  // from the middle of the phone number, and "38" is replaced near its start.
  const std::vector<WordMap> maps = {
      {}, {{U"张三", U"某"}}, {{U"1234", U""}, {U"号", U"No."}}, {{U"38", U"三八"}}};
  for (int round = 0; round < 400; ++round) {
    std::u32string text;
    for (std::size_t i = 0, n = 1 + r.below(6); i < n; ++i) text += pieces[r.below(pieces.size())];
    std::vector<Entity> entities;
    // Entities ignore the borders of the pieces. They start 2 to 9 characters apart and are up to
    // 4 long, so they may overlap: one at [0,4) can be followed by one starting at 2. They may
    // also contain line breaks, which the spans then have to leave out.
    for (std::size_t at = r.below(4); at + 1 < text.size(); at += 2 + r.below(8)) {
      const std::size_t end = std::min(text.size(), at + 1 + r.below(4));
      // The text is cut from the same range, so the recognizer's check against the text passes and
      // the entity is reported.
      entities.push_back({text.substr(at, end - at), "name", at, end});
    }
    SensitiveWordFilter filter(std::make_unique<ScriptedRecognizer>(entities));
    filter.update_sensitive_words(maps[r.below(maps.size())]);
    SCOPED_TRACE(u8(text));
    // There is no expected output for random input; the check is that the spans keep their rules
    // and rebuild the masked text.
    expect_well_formed(text, filter.mask_text(text));
  }
}

class SpanWriters : public ::testing::Test {
 protected:
  void SetUp() override { filter_.update_sensitive_words({}); }
  // Built without a recognizer, so the masks in these tests come from rules alone; the PDF test
  // accordingly expects a person's name to stay in the output.
  SensitiveWordFilter filter_{nullptr};
  const fs::path dir_ = test::make_temp_dir("span-writers");
};

// A writer given some of the spans writes the input with exactly those replaced.
TEST_F(SpanWriters, TxtWritesOnlyTheSpansItIsGiven) {
  test::write_bytes(dir_ / "in.txt",
                    "电话13812345678 邮箱 a@b.cn\n案号（2023）京0105民初12345号\n");
  const SpanMask all = filter_.span_mask();
  const struct {
    const char* kind;
    std::string expected;
  } cases[] = {
      {"phone", "电话138******78 邮箱 a@b.cn\n案号（2023）京0105民初12345号\n"},
      {"email", "电话13812345678 邮箱 a***@b***\n案号（2023）京0105民初12345号\n"},
      {"case_id", "电话13812345678 邮箱 a@b.cn\n案号" + std::string(18, '*') + "\n"},
      {"none", "电话13812345678 邮箱 a@b.cn\n案号（2023）京0105民初12345号\n"},
  };
  for (const auto& c : cases) {
    const std::string kind = c.kind;
    // The predicate sees each span the full mask produces and decides whether the writer gets it.
    // The output path is the same for all cases, so each run also has to replace what the previous
    // one wrote.
    mask_txt_file(dir_ / "in.txt", dir_ / "out.txt",
                  keeping_spans(all, [&](const MaskSpan& span) { return span.kind == kind; }));
    EXPECT_EQ(test::read_bytes(dir_ / "out.txt"), c.expected) << kind;
  }
}

TEST_F(SpanWriters, PdfWritesOnlyTheSpansItIsGiven) {
  const fs::path pdf = fs::path(VELMORA_TEST_FIXTURES) / "pdf" / "case_number.pdf";
  // With all spans rejected, the output is the extracted text as it stands. Finding the case
  // number readable there shows that its absence from all.txt is due to the spans and not to the
  // extraction.
  mask_pdf_file(pdf, dir_ / "none.txt",
                keeping_spans(filter_.span_mask(), [](const MaskSpan&) { return false; }));
  mask_pdf_file(pdf, dir_ / "all.txt", filter_.span_mask());
  EXPECT_THAT(test::read_bytes(dir_ / "none.txt"), HasSubstr("12345号"));
  EXPECT_EQ(test::read_bytes(dir_ / "all.txt"),
            "民事判决书\n" + std::string(18, '*') + "\n原告：李四\n\n");
}

// Failed model windows and a model that did not load reach the file's summary.
TEST(RecognizerWarnings, FailedWindowsAndLoadProblemsReachTheFileSummary) {
  const fs::path dir = test::make_temp_dir("windows");
  // Two lines, hence two pieces to recognize. With 3 windows and 1 failure reported for each, the
  // file's warning has to add them up to "2 of 6".
  test::write_bytes(dir / "a.txt", "张三\n李四\n");
  setup_logger();
  const struct {
    RecognitionStats stats;
    std::string problem;
    std::vector<std::string> expected;
  } cases[] = {
      {{3, 0}, "", {}},
      {{3, 1}, "", {"2 of 6 AI windows failed in a.txt; names in those parts may be unmasked"}},
      {{0, 0}, "the model in /m could not be loaded", {"the model in /m could not be loaded"}},
  };
  for (const auto& c : cases) {
    SensitiveWordFilter filter(
        std::make_unique<ScriptedRecognizer>(std::vector<Entity>{}, c.stats, c.problem));
    filter.update_sensitive_words({});
    // Drops the log lines of the previous case, which could otherwise satisfy the search for this
    // case's warning.
    memory_handler().clear();
    FileSummary summary;
    filter.process_file(dir / "a.txt", dir / "out", &summary);
    // Compares the whole list, so the case without failures demands that there is no warning, and
    // the load problem has to appear once although the file has two lines.
    EXPECT_EQ(summary.warnings, c.expected);
    for (const std::string& warning : c.expected) {
      // The log is searched only for warnings about failed windows. The load problem comes with
      // zero failed windows, so for it the summary alone is checked.
      if (c.stats.failed_windows) {
        EXPECT_THAT(memory_handler().get_logs(), HasSubstr("WARNING - " + warning));
      }
    }
  }
}

}  // namespace
}  // namespace velmora
