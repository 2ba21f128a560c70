// SPDX-License-Identifier: AGPL-3.0-or-later
// The entity stage of the masking pipeline, driven through SensitiveWordFilter with a scripted
// recognizer, and once end to end with the AI recognizer on the lookup test model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "ai/ai_ner.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {

using test::u32;
using test::u8;

// Returns the entities it was given, and counts its calls.
class ScriptedRecognizer : public EntityRecognizer {
 public:
  // `calls` is a plain pointer to the test's own counter. `extract` increments it without a null
  // check, so it must be non-null and outlive the recognizer; the tests declare the counter before
  // the filter for that reason.
  ScriptedRecognizer(bool enabled, std::vector<Entity> entities, int* calls)
      : enabled_(enabled), entities_(std::move(entities)), calls_(calls) {}
  bool enabled() const override { return enabled_; }
  // The count goes up before the throw, so a failing call is counted too, while `last_text_`
  // changes only on success. The scripted entities come back whatever the text is, so their
  // offsets must already fit the case's text.
  std::vector<Entity> extract(const std::u32string& text) override {
    ++*calls_;
    if (fail_) throw std::runtime_error("recognizer broke");
    last_text_ = text;
    return entities_;
  }
  void set_window_step(std::size_t step) override { window_step_ = step; }
  bool fail_ = false;
  std::u32string last_text_;
  std::size_t window_step_ = 0;  // 0: never set

 private:
  bool enabled_;
  std::vector<Entity> entities_;
  int* calls_;
};

// Offsets count UTF-32 code points, not UTF-8 bytes, and the end is exclusive: 张三 at 3 gives the
// range 3 to 5.
Entity entity(const std::string& text, const std::string& type, std::size_t start) {
  const std::u32string t = u32(text);
  return {t, type, start, start + t.size()};
}

struct StageCase {
  const char* name;
  const char* text;
  std::vector<Entity> entities;
  // Terms to exempt, in UTF-8; they are added before masking and taken out again afterwards.
  std::vector<const char*> whitelist;
  const char* expected;
};

// Declared ahead because the two tests that use it come before its definition.
void run_stage_cases(const std::vector<StageCase>& cases);

// The mask keeps the first character and stars the rest, so the eight characters of 青禾科技有限公司
// become 青 and seven stars; a lone character is starred itself. Blanks count as characters: " 张三 "
// keeps its leading blank and gets three stars, yet still matches the whitelist term 张三. Line
// breaks do not count, so 王 followed by U+2028 is masked as a single character. An address entity
// stays as it is.
TEST(EntityStageTest, MasksRecognizedEntitiesUnlessWhitelisted) {
  const std::vector<StageCase> cases = {
      {"name", "张三签署了合同", {entity("张三", "name", 0)}, {}, "张*签署了合同"},
      {"one character", "王说", {entity("王", "name", 0)}, {}, "*说"},
      {"company",
       "由青禾科技有限公司提供",
       {entity("青禾科技有限公司", "company", 1)},
       {},
       "由青*******提供"},
      {"whitelisted", "张三签署了合同", {entity("张三", "name", 0)}, {"张三"}, "张三签署了合同"},
      {"blanks around a whitelisted name",
       "甲 张三 乙",
       {entity(" 张三 ", "name", 1)},
       {"张三"},
       "甲 张三 乙"},
      {"blanks around a name that is not whitelisted",
       "甲 张三 乙",
       {entity(" 张三 ", "name", 1)},
       {},
       "甲 ***乙"},
      {"other type",
       "北京的张三",
       {entity("北京", "address", 0), entity("张三", "name", 3)},
       {},
       "北京的张*"},
      {"organization", "红十字会捐款", {entity("红十字会", "organization", 0)}, {}, "红***捐款"},
      {"unordered list",
       "张三和李四",
       {entity("张三", "name", 0), entity("李四", "name", 3)},
       {},
       "张*和李*"},
      {"overlap, right one first",
       "青禾科技有限公司",
       {entity("青禾科技有限公司", "company", 0), entity("科技", "organization", 2)},
       {},
       "青*******"},
      {"no entities", "今天下雨", {}, {}, "今天下雨"},
      // Line breaks and tabs inside an entity stay in place and are not counted into its mask.
      {"line break inside a name", "的张\n三的", {entity("张\n三", "name", 1)}, {}, "的张\n*的"},
      {"tab inside a company",
       "由青禾\t科技公司",
       {entity("青禾\t科技公司", "company", 1)},
       {},
       "由青*\t****"},
      {"break before the first character",
       "\r\n张三",
       {entity("\r\n张三", "name", 0)},
       {},
       "\r\n张*"},
      {"one character and a break", "王\u2028说", {entity("王\u2028", "name", 0)}, {}, "*\u2028说"},
  };
  run_stage_cases(cases);
}

// The stars tell which stage did the masking. 最高人民法院 ends as six stars with no character kept,
// which is the court rule's work; the entity stage would have left 最 and five stars, as it leaves
// 朝 and six in the second case.
TEST(EntityStageTest, WhitelistProtectsOnlyAgainstTheEntityStage) {
  if (PatternRules::patterns().empty()) GTEST_SKIP() << "pattern rules not built yet";
  const std::vector<StageCase> cases = {
      {"whitelisted court, then the court rule",
       "最高人民法院认为",
       {entity("最高人民法院", "government", 0)},
       {"最高人民法院"},
       "******认为"},
      {"court masked first, so the rule no longer matches (a court not on the built-in list)",
       "朝阳区人民法院认为",
       {entity("朝阳区人民法院", "government", 0)},
       {},
       "朝******认为"},
  };
  run_stage_cases(cases);
}

void run_stage_cases(const std::vector<StageCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    auto recognizer = std::make_unique<ScriptedRecognizer>(true, c.entities, &calls);
    // Taken before the move, since the unique_ptr is empty afterwards. The filter owns the
    // recognizer, so this pointer is good until the filter goes at the end of the iteration.
    auto* scripted = recognizer.get();
    SensitiveWordFilter filter(std::move(recognizer));
    for (const char* term : c.whitelist) filter.whitelist_manager().add_term(u32(term));
    EXPECT_EQ(u8(filter._replace_text(u32(c.text))), c.expected);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(u8(scripted->last_text_), c.text);  // the whole text, before any other stage
    // The checks above are EXPECT and not ASSERT, so a failed comparison still reaches this
    // cleanup and the next case.
    for (const char* term : c.whitelist) filter.whitelist_manager().remove_term(u32(term));
  }
}

// Both stages could change 张三, and the result shows which came first: 张* from the entity stage, 某人
// from the word map. Once the name is masked, the map's key is no longer in the text.
TEST(EntityStageTest, RunsBeforeTheWordMap) {
  int calls = 0;
  SensitiveWordFilter on(
      std::make_unique<ScriptedRecognizer>(true, std::vector{entity("张三", "name", 0)}, &calls));
  on.update_sensitive_words({{U"张三", U"某人"}});
  EXPECT_EQ(u8(on._replace_text(U"张三签署了合同")), "张*签署了合同");

  SensitiveWordFilter off(
      std::make_unique<ScriptedRecognizer>(false, std::vector{entity("张三", "name", 0)}, &calls));
  off.update_sensitive_words({{U"张三", U"某人"}});
  EXPECT_EQ(u8(off._replace_text(U"张三签署了合同")), "某人签署了合同");
  // Both recognizers share one counter, so 1 is the call made through `on` alone.
  EXPECT_EQ(calls, 1);  // the disabled recognizer was never asked

  // A null recognizer is allowed: the entity stage is left out and the word map still runs.
  SensitiveWordFilter none(nullptr);
  none.update_sensitive_words({{U"张三", U"某人"}});
  EXPECT_EQ(u8(none._replace_text(U"张三签署了合同")), "某人签署了合同");
}

// The exception must leave `_replace_text`. If it were swallowed, the caller would get text back
// with its names unmasked and no sign of it.
TEST(EntityStageTest, RecognizerFailureReachesTheCaller) {
  int calls = 0;
  auto recognizer = std::make_unique<ScriptedRecognizer>(true, std::vector<Entity>{}, &calls);
  recognizer->fail_ = true;
  SensitiveWordFilter filter(std::move(recognizer));
  EXPECT_THROW(filter._replace_text(U"张三"), std::runtime_error);
}

TEST(EntityStageTest, AiRecognizerMasksNamesEndToEnd) {
  const auto model = std::filesystem::path(VELMORA_TEST_FIXTURES) / "ai" / "lookup";
  SensitiveWordFilter filter(std::make_unique<AiNer>(model));
  // An ASSERT, because with a disabled recognizer the masking checks below would say nothing about
  // the model.
  ASSERT_TRUE(filter.ai_ner()->enabled());
  EXPECT_EQ(u8(filter._replace_text(U"张三和李三签了，青禾提供\n")), "张*和李*签了，青*提供\n");
  filter.whitelist_manager().add_term(U"李三");
  // The new term takes effect on the next call of the same filter and exempts 李三 alone; 张三 is
  // still masked.
  EXPECT_EQ(u8(filter._replace_text(U"张三和李三签了\n")), "张*和李三签了\n");
}

TEST(EntityStageTest, WindowStepReachesTheRecognizerAndOnlyTheTwoStepsAreTaken) {
  int calls = 0;
  auto recognizer = std::make_unique<ScriptedRecognizer>(true, std::vector<Entity>{}, &calls);
  ScriptedRecognizer* seen = recognizer.get();
  SensitiveWordFilter filter(std::move(recognizer));
  // The step before anything has set it.
  EXPECT_EQ(filter.ai_window_step(), 128u);
  filter.set_ai_window_step(256);
  EXPECT_EQ(seen->window_step_, 256u);
  EXPECT_EQ(filter.ai_window_step(), 256u);
  // One value lies between the two accepted steps, two below and one above, so a mere range check
  // would not pass.
  for (const std::size_t bad : {0, 64, 129, 512}) {
    EXPECT_THROW(filter.set_ai_window_step(bad), std::invalid_argument) << bad;
  }
  // A rejected step must throw before it is handed on, so the recognizer still holds 256.
  EXPECT_EQ(seen->window_step_, 256u);
  filter.set_ai_window_step(128);
  EXPECT_EQ(seen->window_step_, 128u);
  SensitiveWordFilter without(nullptr);
  without.set_ai_window_step(256);  // nothing to tell, nothing fails
  // The filter keeps the step itself, so it can be read back without a recognizer.
  EXPECT_EQ(without.ai_window_step(), 256u);
}

}  // namespace
}  // namespace velmora
