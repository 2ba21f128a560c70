// SPDX-License-Identifier: AGPL-3.0-or-later
// The tokenizer of a model directory, cased or uncased by its tokenizer_config.json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "ai/torch_backend.h"
#include "ai/wordpiece_tokenizer.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds small model folders in temporary directories and loads each with
// load_pretrained_tokenizer, first to see how the config decides on lower-casing, then to see
// which message a bad config gives. The first vocabulary holds both li and Li, so the id that
// encode returns shows which form was looked up. A folder without vocab.txt must throw too.
TEST(PretrainedTokenizerTest, LowerCasesUnlessTheTokenizerConfigSaysNot) {
  struct Case {
    const char* name;
    std::optional<std::string> config;  // no tokenizer_config.json when empty
    bool lower_case;
  };
  const std::vector<Case> cases = {
      {"no tokenizer config", std::nullopt, true},
      {"no do_lower_case member", R"({"model_max_length": 512})", true},
      {"do_lower_case true", R"({"do_lower_case": true})", true},
      {"do_lower_case false", R"({"do_lower_case": false})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = test::make_temp_dir("tok");
    test::write_bytes(dir / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\nli\nLi\n");
    if (c.config) test::write_bytes(dir / "tokenizer_config.json", *c.config);
    const auto tokenizer = load_pretrained_tokenizer(dir);
    // Ids count the lines of vocab.txt from 0: [CLS] is 2, [SEP] 3, li 4 and Li 5. "Li" thus gives
    // 2, 4, 3 when lowered and 2, 5, 3 when its case is kept.
    EXPECT_THAT(tokenizer->encode(U"Li").ids, ElementsAre(2, c.lower_case ? 4 : 5, 3));
  }
}

TEST(PretrainedTokenizerTest, BadTokenizerConfigOrMissingVocabularyFailsNamingTheFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"do_lower_case": )", "not valid JSON"},
      {R"({"do_lower_case": "no"})", "\"do_lower_case\" is not a boolean"},
      {R"([true])", "not an object"},
  };
  for (const auto& [config, error] : cases) {
    SCOPED_TRACE(config);
    const fs::path dir = test::make_temp_dir("tok");
    test::write_bytes(dir / "vocab.txt", "[UNK]\n[CLS]\n[SEP]\n");
    test::write_bytes(dir / "tokenizer_config.json", config);
    try {
      load_pretrained_tokenizer(dir);
      // ADD_FAILURE does not throw, so an accepted config is recorded and the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(error));
      EXPECT_THAT(e.what(), HasSubstr("tokenizer_config.json"));
    }
  }
  EXPECT_THROW(load_pretrained_tokenizer(test::make_temp_dir("empty")), std::runtime_error);
}

}  // namespace
}  // namespace velmora
