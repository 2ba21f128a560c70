// SPDX-License-Identifier: AGPL-3.0-or-later
// tools/quantize_model on the "dense" test model, whose weight matrices compute the lookup
// table of tools/make_test_model.py: the int8 copy must be loaded first and label every token as
// the float model does.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "ai/ai_ner.h"
#include "log_capture.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the quantize_model tool on temporary copies of fixture models and checks its exit status,
// its printed output and the file it leaves behind. One test then loads the result through AiNer
// and compares the extracted entities with those of the float and lookup models. The other tests
// cover refusals, after which an earlier output must be unchanged or no output may exist. The
// suite prepares log capture and the AI runtime once, before a recognizer is built.
const fs::path kFixtures = fs::path(VELMORA_TEST_FIXTURES) / "ai";

using test::ToolRun;

ToolRun quantize_model(const std::vector<std::string>& args) {
  return test::run_tool(fs::path(VELMORA_SOURCE_ROOT) / "tools" / "quantize_model", args);
}

// Copies three named files instead of the whole folder, so the copy starts without a
// model_quantized.onnx; the checks that no output was written depend on that.
fs::path copy_of(const std::string& model) {
  const fs::path dir = test::make_temp_dir(model);
  for (const char* f : {"model.onnx", "vocab.txt", "config.json"})
    fs::copy_file(kFixtures / model / f, dir / f);
  return dir;
}

class QuantizeModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::LogCapture::instance();
    initialize_ai_runtime();
  }
};

// Texts over every token of the table but 己, whose tie between two labels any rounding breaks,
// and one long enough for many windows.
std::vector<std::u32string> texts() {
  std::vector<std::u32string> out = {U"张三签了",  U"的三三",         U"张禾李",
                                     U"Li Ming说", U"张乙三甲丙丁戊", U"北京法院会青禾",
                                     U"fail a，。"};
  std::u32string long_text;
  // The sentence has 17 characters, so 400 repeats give 6,800.
  for (int i = 0; i < 400; ++i) long_text += U"原告张三与青禾公司在北京法院会面。";
  out.push_back(long_text);
  return out;
}

// The batch value is compared with max_batch() after loading, which shows that the recognizer
// picks the right batching for each kind of quantized file.
struct QuantizeCase {
  std::vector<std::string> flags;
  const char* summary;  // the tool's description of what it did
  std::size_t batch;    // windows per model run the recognizer then chooses
};

// The float model's entities are the reference for each text. The quantized model must reproduce
// them under all three flag sets, and the lookup model must agree as well, so a float model with
// wrong labels would not go unnoticed.
TEST_F(QuantizeModelTest, Int8CopyIsLoadedFirstAndLabelsAsTheFloatModelDoes) {
  AiNer float_model(kFixtures / "dense");
  AiNer lookup(kFixtures / "lookup");
  ASSERT_TRUE(float_model.enabled());
  EXPECT_EQ(float_model.max_batch(), 1u);
  const std::vector<QuantizeCase> cases = {
      // One activation range per run: windows run together would change each other's labels.
      {{}, "(per output column; activations per model run)", 1},
      {{"--per-tensor"}, "(per tensor; activations per model run)", 1},
      {{"--per-token-activations"}, "(per output column; activations per token)", 4},
  };
  for (const QuantizeCase& c : cases) {
    SCOPED_TRACE(c.summary);
    const fs::path dir = copy_of("dense");
    std::vector<std::string> args = c.flags;
    args.push_back(dir.string());
    const ToolRun run = quantize_model(args);
    // An ASSERT, because the steps below need the output file; the tool's own output is printed as
    // the reason.
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("quantized 2 weight matrices to int8 " + std::string(c.summary)));
    EXPECT_THAT(run.output, HasSubstr("kept 1 as float"));
    AiNer quantized(dir);
    ASSERT_TRUE(quantized.enabled());
    // The folder still holds model.onnx next to the new file, so the path proves which of the two
    // was loaded.
    EXPECT_EQ(quantized.onnx_path(), dir / "model_quantized.onnx");
    EXPECT_EQ(quantized.max_batch(), c.batch);
    for (const std::u32string& text : texts()) {
      const auto expected = float_model.extract(text);
      // The trace shows at most 20 characters, which keeps a failure on the 6,800-character text
      // readable.
      EXPECT_EQ(quantized.extract(text), expected) << test::u8(text.substr(0, 20));
      EXPECT_EQ(lookup.extract(text), expected) << test::u8(text.substr(0, 20));
    }
  }
}

// Each case prepares a folder, runs the tool without flags and expects status 1 with a message
// that names the reason. Where an output was there before, its bytes must be the same afterwards;
// elsewhere none may appear.
TEST_F(QuantizeModelTest, RefusesWhatItCannotQuantizeAndNeverReplacesSilently) {
  struct Case {
    const char* name;
    std::string model;  // fixture to copy; empty: an empty folder
    bool quantize_first;
    std::vector<std::string> extra;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no model.onnx", "", false, {}, "model.onnx' does not exist"},
      {"no weight matrices", "lookup", false, {}, "no MatMul with a constant weight matrix"},
      {"output exists", "dense", true, {}, "exists already; pass --force"},
      {"not a model", "dense", false, {}, "cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = c.model.empty() ? test::make_temp_dir("empty") : copy_of(c.model);
    // Overwrites the model in the copy, so the tool finds a file of the right name that does not
    // parse.
    if (std::string(c.name) == "not a model") test::write_bytes(dir / "model.onnx", "garbage");
    std::string before;
    if (c.quantize_first) {
      ASSERT_EQ(quantize_model({dir.string()}).status, 0);
      // The bytes of the first, successful run are kept, because a mere existence check could not
      // tell a refused run from one that wrote the file anew.
      before = test::read_bytes(dir / "model_quantized.onnx");
    }
    const ToolRun run = quantize_model({dir.string()});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.message));
    // Python prints "Traceback" for an uncaught exception, so its absence means the tool reported
    // the error itself.
    EXPECT_THAT(run.output, Not(HasSubstr("Traceback")));
    if (c.quantize_first) {
      EXPECT_EQ(test::read_bytes(dir / "model_quantized.onnx"), before);
    } else {
      EXPECT_FALSE(fs::exists(dir / "model_quantized.onnx"));
    }
  }
}

TEST_F(QuantizeModelTest, AFolderItCannotWriteToIsSaidInOneLineBeforeAnyWork) {
  const fs::path dir = copy_of("dense");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    fs::path unwritable;  // made read-only for the run; empty: none
  };
  std::vector<Case> cases = {
      {"output in a missing folder",
       {"--output", (dir / "missing" / "model_quantized.onnx").string(), dir.string()},
       {}},
  };
  // The superuser writes into read-only folders.
  if (::geteuid() != 0) cases.push_back({"read-only model folder", {dir.string()}, dir});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.unwritable.empty())
      fs::permissions(c.unwritable, fs::perms::owner_write, fs::perm_options::remove);
    const ToolRun run = quantize_model(c.args);
    // Write permission returns right after the run and before the checks, so the folder is not
    // left read-only whatever they find.
    if (!c.unwritable.empty())
      fs::permissions(c.unwritable, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, ::testing::StartsWith("quantize_model: cannot write to '"));
    // Exactly one newline means the whole output is the single line matched above, with no
    // progress text before it.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_FALSE(fs::exists(dir / "model_quantized.onnx"));
  }
}

TEST_F(QuantizeModelTest, AQuantizedModelIsNotQuantizedAgain) {
  const fs::path dir = copy_of("dense");
  ASSERT_EQ(quantize_model({dir.string()}).status, 0);
  // Moving the output to the input's name also clears the output path, so the refusal must come
  // from the model's content and not from an existing file.
  fs::rename(dir / "model_quantized.onnx", dir / "model.onnx");
  const ToolRun again = quantize_model({dir.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.output, HasSubstr("is quantized already"));
  // --force replaces an existing output.
  const fs::path other = copy_of("dense");
  test::write_bytes(other / "model_quantized.onnx", "old");
  ASSERT_EQ(quantize_model({"--force", other.string()}).status, 0);
  EXPECT_NE(test::read_bytes(other / "model_quantized.onnx"), "old");
}

}  // namespace
}  // namespace velmora
