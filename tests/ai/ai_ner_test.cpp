// SPDX-License-Identifier: AGPL-3.0-or-later
// The recognizer against the lookup models of tools/make_test_model.py, whose label for a token
// depends only on the token: 张/李/li B-name, 三/ming I-name, 青 B-company, 禾 I-company,
// 法 B-government, 院 I-government, 会 B-organization, 北 B-address, 京 I-address, 甲 B-NAME,
// 乙 "name", 丙 "PER", 丁 "X-name", 戊 a label id that config.json lacks, 己 a tie between "O" and
// B-name, 的 and everything else "O". The "failing" model fails a run whose chunk holds the token
// "fail" or is 472 ids long.
#include "ai/ai_ner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ai/onnx_runtime.h"
#include "ai/torch_backend.h"
#include "ai/window_schedule.h"
#include "ai/wordpiece_tokenizer.h"
#include "common/directories.h"
#include "entity_spans.h"
#include "log_capture.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::u32;
using test::u8;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const fs::path kFixtures = fs::path(VELMORA_TEST_FIXTURES) / "ai";

class AiNerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LogCapture::instance();
    // This program runs as on a machine without libtorch; the PyTorch route has tests of its own.
    bind_torch_plugin({});
    initialize_ai_runtime();
    ASSERT_TRUE(onnx_runtime_bound()) << "run scripts/fetch_onnxruntime first";
  }
  void SetUp() override { LogCapture::instance().clear(); }

  static std::vector<std::string> engine_lines() { return LogCapture::instance().engine_lines(); }
  static std::vector<std::string> inference_errors() {
    return LogCapture::instance().starting_with("ERROR AI Engine: Inference error on chunk");
  }

  // A fresh model directory holding copies of the named fixture files.
  static fs::path model_copy(const std::vector<std::string>& files,
                             const std::string& model = "lookup") {
    const fs::path dir = test::make_temp_dir("model");
    for (const auto& f : files) fs::copy_file(kFixtures / model / f, dir / f);
    return dir;
  }
};

// A text whose encoding has `ids` ids: filler characters, with the given characters at the given
// token positions (position p is text index p - 1, as every character here is one token).
std::u32string text_of_ids(std::size_t ids, std::vector<std::pair<std::size_t, char32_t>> at = {}) {
  std::u32string text(ids - 2, U'的');
  for (const auto& [position, c] : at) text[position - 1] = c;
  return text;
}

using test::Span;
using test::spans;

TEST_F(AiNerTest, LoadsOnnxModelWithItsLogLines) {
  const fs::path dir = kFixtures / "lookup";
  AiNer ner(dir);
  EXPECT_TRUE(ner.enabled());
  EXPECT_EQ(ner.backend(), "onnx");
  EXPECT_EQ(ner.onnx_path(), dir / "model.onnx");
  EXPECT_EQ(ner.vocab_path(), dir / "vocab.txt");
  EXPECT_EQ(ner.config_path(), dir / "config.json");
  EXPECT_EQ(ner.pytorch_path(), dir / "pytorch_model.bin");
  EXPECT_THAT(engine_lines(), ElementsAre("INFO AI Engine: Loading model from " + dir.string(),
                                          "INFO AI Engine: Attempting to load ONNX model...",
                                          "INFO AI Engine: ONNX model loaded successfully"));
  ASSERT_EQ(ner.id2label().size(), 25u);
  EXPECT_EQ(ner.id2label().front(), (std::pair<std::int64_t, std::string>{0, "O"}));
  EXPECT_EQ(ner.id2label()[13].second, "B-name");
}

TEST_F(AiNerTest, PrefersQuantizedModelAndNeverFallsBackToTheOther) {
  const fs::path dir = model_copy({"vocab.txt", "config.json"});
  fs::copy_file(kFixtures / "lookup" / "model.onnx", dir / "model_quantized.onnx");
  test::write_bytes(dir / "model.onnx", "not a model");
  {
    AiNer ner(dir);
    EXPECT_TRUE(ner.enabled());
    EXPECT_EQ(ner.onnx_path(), dir / "model_quantized.onnx");
  }
  // A corrupt quantized model beside a valid model.onnx: the valid one is not tried.
  test::write_bytes(dir / "model_quantized.onnx", "garbage");
  fs::copy_file(kFixtures / "lookup" / "model.onnx", dir / "model.onnx",
                fs::copy_options::overwrite_existing);
  LogCapture::instance().clear();
  AiNer ner(dir);
  EXPECT_FALSE(ner.enabled());
  EXPECT_EQ(ner.backend(), std::nullopt);
  const auto lines = engine_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "INFO AI Engine: Attempting to load ONNX model...");
  EXPECT_THAT(lines[2], StartsWith("ERROR AI Engine: ONNX loading failed - "));
  EXPECT_EQ(lines[3], "WARNING AI Engine: No valid model found (Need ONNX or PyTorch model files)");
  EXPECT_NE(ner.tokenizer(), nullptr);  // set before the session failed, and kept
}

struct ConfigCase {
  const char* name;
  std::string config;  // empty: no config.json
  bool loads;
  const char* error;  // part of the ERROR line when loading fails
};

TEST_F(AiNerTest, ReadsTheLabelMapOrFailsTheOnnxRoute) {
  const std::vector<ConfigCase> cases = {
      {"no config.json", "", true, ""},
      {"no id2label", R"({"model_type": "bert"})", true, ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"id2label\": {\"0\": \"O\"}}", false, "byte-order mark"},
      {"letter key", R"({"id2label": {"0": "O", "x": "B-name"}})", false, "'x'"},
      {"not json", R"({"id2label": )", false, "not valid JSON"},
      {"top level array", R"([1, 2])", false, "not an object"},
      {"id2label array", R"({"id2label": ["O"]})", false, "\"id2label\" is not an object"},
      {"label not text", R"({"id2label": {"0": 5}})", false, "not a string"},
      {"not utf-8", "{\"id2label\": {\"0\": \"\xFF\"}}", false, "not UTF-8"},
      {"two signs", R"({"id2label": {"+-1": "O"}})", false, "'+-1'"},
      {"empty key", R"({"id2label": {"": "O"}})", false, "''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = model_copy({"model.onnx", "vocab.txt"});
    if (!c.config.empty()) test::write_bytes(dir / "config.json", c.config);
    LogCapture::instance().clear();
    AiNer ner(dir);
    EXPECT_EQ(ner.enabled(), c.loads);
    const auto errors =
        LogCapture::instance().starting_with("ERROR AI Engine: ONNX loading failed - ");
    if (c.loads) {
      EXPECT_THAT(errors, IsEmpty());
      EXPECT_THAT(ner.id2label(), IsEmpty());
      // Without labels every token reads as "O".
      EXPECT_THAT(ner.extract(U"张三"), IsEmpty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_THAT(errors[0], HasSubstr(c.error));
      EXPECT_THAT(errors[0], HasSubstr("config.json"));
    }
  }
}

TEST_F(AiNerTest, LabelMapKeepsFileOrderAndLastValueOfARepeatedId) {
  const fs::path dir = test::make_temp_dir("config");
  test::write_bytes(
      dir / "config.json",
      R"({"a": 1, "id2label": {"2": "B-name", "0": "O", "-1": "X", "02": "I-name", "+3": "Y",)"
      R"( "99999999999999999999": "Z"}})");
  // An id too large for any label column is a decimal integer all the same: left out, no failure.
  EXPECT_EQ(read_id2label(dir / "config.json"),
            (LabelMap{{2, "I-name"}, {0, "O"}, {-1, "X"}, {3, "Y"}}));
}

TEST_F(AiNerTest, ConfigDirectoryInPlaceOfTheFileFailsWithItsName) {
  const fs::path dir = model_copy({"model.onnx", "vocab.txt"});
  fs::create_directory(dir / "config.json");
  AiNer ner(dir);
  EXPECT_FALSE(ner.enabled());
  EXPECT_THAT(LogCapture::instance().starting_with("ERROR AI Engine: ONNX loading failed - "),
              ElementsAre(HasSubstr("config.json' is a directory")));
}

TEST_F(AiNerTest, DanglingLinksCountAsPresentFiles) {
  const fs::path dir = model_copy({"model.onnx", "config.json"});
  fs::create_symlink(dir / "nowhere.txt", dir / "vocab.txt");
  EXPECT_TRUE(AiNer::_has_model_files(dir));
  // A dangling quantized model is still the chosen file: loading fails and model.onnx is not tried.
  fs::remove(dir / "vocab.txt");
  fs::copy_file(kFixtures / "lookup" / "vocab.txt", dir / "vocab.txt");
  fs::create_symlink(dir / "nowhere.onnx", dir / "model_quantized.onnx");
  AiNer ner(dir);
  EXPECT_EQ(ner.onnx_path(), dir / "model_quantized.onnx");
  EXPECT_FALSE(ner.enabled());
  EXPECT_THAT(LogCapture::instance().starting_with("ERROR AI Engine: ONNX loading failed - "),
              ::testing::SizeIs(1));
}

TEST_F(AiNerTest, MissingModelDirectoryEndsWithTheFinalWarningOnly) {
  const fs::path dir = test::make_temp_dir("empty") / "missing";
  AiNer ner(dir);
  EXPECT_FALSE(ner.enabled());
  EXPECT_EQ(ner.onnx_path(), dir / "model.onnx");
  EXPECT_THAT(engine_lines(),
              ElementsAre("INFO AI Engine: Loading model from " + dir.string(),
                          "WARNING AI Engine: No valid model found (Need ONNX or PyTorch model "
                          "files)"));
  EXPECT_THAT(ner.extract(U"张三"), IsEmpty());
}

TEST_F(AiNerTest, PytorchWeightsAloneQualifyButNoRouteRuns) {
  const fs::path dir = test::make_temp_dir("pt");
  test::write_bytes(dir / "pytorch_model.bin", "weights");
  test::write_bytes(dir / "vocab.txt", "[UNK]\n[CLS]\n[SEP]\n");
  EXPECT_EQ(AiNer::_resolve_model_dir({dir}), dir);
  AiNer ner(dir);
  EXPECT_FALSE(ner.enabled());
  EXPECT_THAT(engine_lines(),
              ElementsAre("INFO AI Engine: Found model files in " + dir.string(),
                          "INFO AI Engine: Loading model from " + dir.string(),
                          "WARNING AI Engine: No valid model found (Need ONNX or PyTorch model "
                          "files)"));
}

// The lookup model's label columns named in other schemes: 张 is column 13, 三 14, 青 5, 禾 6,
// 法 9, 院 10, 会 15.
std::string config_naming(const std::vector<std::pair<int, std::string>>& labels) {
  std::string out = R"({"id2label": {"0": "O")";
  for (const auto& [id, label] : labels)
    out += ", \"" + std::to_string(id) + "\": \"" + label + "\"";
  return out + "}}";
}

TEST_F(AiNerTest, ModelsWhoseLabelsNameNoMaskedCategoryLoadButSaySoAtLoad) {
  struct Case {
    const char* name;
    std::string config;  // empty: no config.json
    std::string labels;  // as the warning lists them; empty: the model has no entity labels
  };
  const std::vector<Case> cases = {
      {"no config.json", "", ""},
      {"no id2label", R"({"model_type": "bert"})", ""},
      {"only O", R"({"id2label": {"0": "O"}})", ""},
      {"B-PER and I-PER", config_naming({{5, "B-ORG"}, {6, "I-ORG"}, {13, "B-PER"}, {14, "I-PER"}}),
       "B-ORG, I-ORG, B-PER, I-PER"},
      {"upper case",
       config_naming({{13, "B-NAME"},
                      {14, "I-NAME"},
                      {5, "B-COMPANY"},
                      {6, "I-COMPANY"},
                      {9, "B-GOVERNMENT"},
                      {10, "I-GOVERNMENT"}}),
       "B-NAME, I-NAME, B-COMPANY, I-COMPANY, \u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = model_copy({"model.onnx", "vocab.txt"});
    if (!c.config.empty()) test::write_bytes(dir / "config.json", c.config);
    LogCapture::instance().clear();
    AiNer ner(dir);
    EXPECT_TRUE(ner.enabled());
    EXPECT_TRUE(ner.masks_nothing());
    const std::string warning =
        c.labels.empty()
            ? "the model has no labels of entities (config.json is missing or names only \"O\" "
              "in \"id2label\"); it will mask nothing"
            : "the model's labels (" + c.labels +
                  ") contain none of the categories Velmora masks; it will mask nothing";
    const auto lines = engine_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "INFO AI Engine: ONNX model loaded successfully");
    EXPECT_EQ(lines.back(), "WARNING AI Engine: " + warning);
    EXPECT_EQ(ner.load_problem(), "The" + warning.substr(3) + ".");
    EXPECT_THAT(ner.extract(U"原告张三与青禾公司"), IsEmpty());
  }
  // The same columns named in the masked categories.
  const fs::path dir = model_copy({"model.onnx", "vocab.txt"});
  test::write_bytes(dir / "config.json", config_naming({{13, "B-name"}, {14, "I-name"}}));
  AiNer ner(dir);
  EXPECT_FALSE(ner.masks_nothing());
  EXPECT_EQ(ner.load_problem(), "");
  EXPECT_THAT(spans(ner.extract(U"原告张三")), ElementsAre(Span{"张三", "name", 2, 4}));
}

TEST_F(AiNerTest, LoadProblemSaysWhyModelFilesThatArePresentDidNotLoad) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    const char* reason;  // empty: no problem to tell
  };
  const std::string vocab = test::read_bytes(kFixtures / "lookup" / "vocab.txt");
  const std::vector<Case> cases = {
      {"no files", {}, ""},
      {"a broken ONNX model",
       {{"model.onnx", "not a model"}, {"vocab.txt", vocab}},
       "the ONNX model failed to load ("},
      {"no vocabulary", {{"model.onnx", "not a model"}}, "vocab.txt is missing"},
      // This program runs without the PyTorch plugin.
      {"PyTorch weights",
       {{"pytorch_model.bin", "weights"}, {"vocab.txt", vocab}},
       "the PyTorch back end is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = test::make_temp_dir("present");
    for (const auto& [name, bytes] : c.files) test::write_bytes(dir / name, bytes);
    AiNer ner(dir);
    EXPECT_FALSE(ner.enabled());
    EXPECT_FALSE(ner.masks_nothing());
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(ner.load_problem(), "");
    } else {
      EXPECT_THAT(ner.load_problem(), StartsWith("Model files were found in '" + dir.string() +
                                                 "' but no back end loaded them: "));
      EXPECT_THAT(ner.load_problem(), HasSubstr(c.reason));
    }
  }
}

// The "windowed" model reads 张 as "O" at chunk positions below 256 and 三 as "O" from position
// 384 on, so the windows of a 700-id text disagree about a name at ids 382 to 386: the window at
// 0 finds 张三 (ids 382-383), those at 128 and 256 find 三三三三 (ids 383-386), which begins
// inside it and is dropped by the merge.
TEST_F(AiNerTest, MaskingCoversWhatAnyWindowFoundWhereTheWindowsDisagree) {
  AiNer ner(kFixtures / "windowed");
  ASSERT_TRUE(ner.enabled());
  const std::u32string text =
      text_of_ids(700, {{382, U'张'}, {383, U'三'}, {384, U'三'}, {385, U'三'}, {386, U'三'}});
  EXPECT_THAT(spans(ner.extract(text)), ElementsAre(Span{"张三", "name", 381, 383}));
  EXPECT_EQ(ner.last_stats().windows, 3u);
  EXPECT_THAT(spans(ner.extract_for_masking(text)),
              ElementsAre(Span{"张三三三三", "name", 381, 386}));
  EXPECT_EQ(ner.last_stats().windows, 3u);
  EXPECT_EQ(ner.last_stats().failed_windows, 0u);
  // A short text is one window: nothing to disagree about.
  EXPECT_THAT(spans(ner.extract_for_masking(U"的张三三的")),
              ElementsAre(Span{"三三", "name", 2, 4}));
}

TEST_F(AiNerTest, HasModelFilesNeedsOnnxAndVocabOrPytorchWeights) {
  struct Case {
    std::vector<const char*> files;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"model.onnx"}, false},
      {{"vocab.txt"}, false},
      {{"model.onnx", "vocab.txt"}, true},
      {{"model_quantized.onnx", "vocab.txt"}, true},
      {{"pytorch_model.bin"}, true},
      {{"vocab.txt", "pytorch_model.bin"}, true},
      {{"config.json", "model.onnx"}, false},
  };
  for (const auto& c : cases) {
    const fs::path dir = test::make_temp_dir("files");
    std::string names;
    for (const char* f : c.files) {
      test::write_bytes(dir / f, "x");
      names += std::string(f) + " ";
    }
    EXPECT_EQ(AiNer::_has_model_files(dir), c.expected) << names;
  }
}

TEST_F(AiNerTest, ResolveModelDirTakesFirstQualifyingCandidateElseWarnsWithTheList) {
  const fs::path base = test::make_temp_dir("cands");
  const fs::path first = base / "a", second = base / "b";
  fs::create_directories(second);
  const fs::path chosen = AiNer::_resolve_model_dir({first, second});
  EXPECT_EQ(chosen, first);
  EXPECT_THAT(engine_lines(), ElementsAre("WARNING AI Engine: Model files not found in candidates: "
                                          "['" +
                                          first.string() + "', '" + second.string() + "']"));
  fs::copy_file(kFixtures / "lookup" / "model.onnx", second / "model.onnx");
  fs::copy_file(kFixtures / "lookup" / "vocab.txt", second / "vocab.txt");
  LogCapture::instance().clear();
  EXPECT_EQ(AiNer::_resolve_model_dir({first, second}), second);
  EXPECT_THAT(engine_lines(),
              ElementsAre("INFO AI Engine: Found model files in " + second.string()));
}

TEST_F(AiNerTest, DevelopmentRunLooksUnderTheSourceResourcesThenInTheUserModelFolder) {
  EXPECT_THAT(AiNer::model_dir_candidates(),
              ElementsAre(fs::path(VELMORA_SOURCE_ROOT) / "resources" / "model", user_model_dir()));
}

TEST_F(AiNerTest, AModelInTheUserModelFolderIsLoadedWhenTheProgramHasNone) {
  const fs::path own = fs::path(VELMORA_SOURCE_ROOT) / "resources" / "model";
  if (AiNer::_has_model_files(own)) GTEST_SKIP() << "a model is installed in this source tree";
  const fs::path user = user_model_dir();
  fs::create_directories(user);
  for (const char* name : {"model.onnx", "vocab.txt"})
    fs::copy_file(kFixtures / "lookup" / name, user / name);
  EXPECT_EQ(AiNer::_resolve_model_dir(), user);
  EXPECT_THAT(engine_lines(), ElementsAre("INFO AI Engine: Found model files in " + user.string()));
  fs::remove_all(user);
  // Without a model anywhere the candidate line names the user folder too.
  LogCapture::instance().clear();
  EXPECT_EQ(AiNer::_resolve_model_dir(), own);
  EXPECT_THAT(engine_lines(),
              ElementsAre("WARNING AI Engine: Model files not found in candidates: ['" +
                          own.string() + "', '" + user.string() + "']"));
}

TEST_F(AiNerTest, VocabularyWithoutSpecialTokensFailsTheOnnxRoute) {
  const fs::path dir = model_copy({"model.onnx", "config.json"});
  test::write_bytes(dir / "vocab.txt", "的\n张\n");
  AiNer ner(dir);
  EXPECT_FALSE(ner.enabled());
  const auto errors =
      LogCapture::instance().starting_with("ERROR AI Engine: ONNX loading failed - ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("[CLS]"));
}

class AiNerLookupTest : public AiNerTest {
 protected:
  static void SetUpTestSuite() {
    AiNerTest::SetUpTestSuite();
    lookup_ = new AiNer(kFixtures / "lookup");
    failing_ = new AiNer(kFixtures / "failing");
  }
  static void TearDownTestSuite() {
    delete lookup_;
    delete failing_;
  }
  void SetUp() override {
    AiNerTest::SetUp();
    ASSERT_TRUE(lookup_->enabled());
    ASSERT_TRUE(failing_->enabled());
    lookup_->reset_run_stats();
    failing_->reset_run_stats();
  }
  static AiNer* lookup_;
  static AiNer* failing_;
};
AiNer* AiNerLookupTest::lookup_ = nullptr;
AiNer* AiNerLookupTest::failing_ = nullptr;

TEST_F(AiNerLookupTest, DecodesLabelsPerTheBioRules) {
  struct Case {
    const char* text;
    std::vector<Span> expected;
  };
  const std::vector<Case> cases = {
      {"张三签了", {{"张三", "name", 0, 2}}},
      {"的三三", {{"三三", "name", 1, 3}}},  // I with nothing open opens, then extends
      {"张禾", {{"张", "name", 0, 1}, {"禾", "company", 1, 2}}},  // I of another category
      {"张李", {{"张", "name", 0, 1}, {"李", "name", 1, 2}}},     // B after B
      {"Li Ming说", {{"Li Ming", "name", 0, 7}}},  // extension covers the blank between tokens
      {"张乙三", {{"张", "name", 0, 1}, {"三", "name", 2, 3}}},    // bare "name" counts as "O"
      {"张甲三", {{"张", "name", 0, 1}, {"三", "name", 2, 3}}},    // B-NAME is not a target
      {"张丙三", {{"张", "name", 0, 1}, {"三", "name", 2, 3}}},    // "PER" likewise
      {"张丁三", {{"张", "name", 0, 1}, {"丁三", "name", 1, 3}}},  // unknown prefix opens
      {"张戊三", {{"张", "name", 0, 1}, {"三", "name", 2, 3}}},    // unmapped label id is "O"
      {"的己三", {{"三", "name", 2, 3}}},      // tie: the lower label id ("O") wins
      {"北京张三", {{"张三", "name", 2, 4}}},  // address is not reported
      {"法院会青禾",
       {{"法院", "government", 0, 2}, {"会", "organization", 2, 3}, {"青禾", "company", 3, 5}}},
      {"LÍ ming", {{"LÍ ming", "name", 0, 7}}},  // offsets into the original characters
      {"Li\u0301 Ming", {{"Li\u0301 Ming", "name", 0, 8}}},
      {"   ", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spans(lookup_->extract(u32(c.text))), c.expected) << c.text;
  }
}

TEST_F(AiNerLookupTest, ShortEncodingsRunOnceOrNotAtAll) {
  EXPECT_THAT(lookup_->extract(U" \u3000 "), IsEmpty());  // [CLS][SEP] only
  EXPECT_EQ(lookup_->run_stats().runs, 0u);
  EXPECT_EQ(spans(lookup_->extract(U"张")), (std::vector<Span>{{"张", "name", 0, 1}}));
  EXPECT_EQ(lookup_->run_stats().runs, 1u);
}

struct WindowCase {
  std::size_t step;
  std::size_t ids;
  std::vector<std::size_t> names;  // token positions labelled B-name (each a one-character name)
  std::size_t windows;
};

TEST_F(AiNerLookupTest, WindowsOf512ReadEveryInnerTokenAtEitherStep) {
  const std::vector<WindowCase> cases = {
      {128, 512, {1, 510}, 1},
      {128, 513, {1, 510, 511}, 2},
      {128, 600, {1, 510, 511, 598}, 2},
      {128, 1000, {1, 383, 511, 640, 767, 895, 998}, 5},
      {256, 512, {1, 510}, 1},
      {256, 600, {1, 510, 511, 598}, 2},
      // Starts 0, 256 and 512; 511 is read by the second window, 767 by the third.
      {256, 1000, {1, 255, 256, 511, 767, 998}, 3},
      {256, 1025, {1, 511, 767, 768, 1023}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ids) + " ids, step " + std::to_string(c.step));
    std::vector<std::pair<std::size_t, char32_t>> at;
    std::vector<Span> expected;
    for (std::size_t p : c.names) {
      at.emplace_back(p, U'张');
      expected.push_back({"张", "name", p - 1, p});
    }
    const std::u32string text = text_of_ids(c.ids, at);
    ASSERT_EQ(lookup_->tokenizer()->encode(text).ids.size(), c.ids);
    lookup_->set_window_step(c.step);
    lookup_->reset_run_stats();
    EXPECT_EQ(spans(lookup_->extract(text)), expected);
    EXPECT_EQ(lookup_->run_stats().windows, c.windows);
  }
  lookup_->set_window_step(WindowSchedule::default_step);
}

TEST_F(AiNerLookupTest, OnlyTheTwoOfferedStepsCanBeSet) {
  for (const std::size_t step : {0, 1, 64, 200, 384, 512}) {
    EXPECT_THROW(lookup_->set_window_step(step), std::invalid_argument) << step;
  }
  EXPECT_EQ(lookup_->window_step(), WindowSchedule::default_step);
  lookup_->set_window_step(WindowSchedule::fast_step);
  EXPECT_EQ(lookup_->window_step(), 256u);
  lookup_->set_window_step(WindowSchedule::default_step);
}

TEST_F(AiNerTest, OnlyModelsWithAFreeBatchAxisRunWindowsTogether) {
  struct Case {
    const char* model;
    bool batches;
  };
  for (const Case& c : std::vector<Case>{
           {"lookup", true}, {"failing", true}, {"double", true}, {"unbatched", false}}) {
    AiNer ner(kFixtures / c.model);
    ASSERT_TRUE(ner.enabled()) << c.model;
    EXPECT_EQ(ner.max_batch(), 1u) << c.model;  // one window per run unless asked
    ner.set_max_batch(4);
    EXPECT_EQ(ner.max_batch(), c.batches ? 4u : 1u) << c.model;
  }
}

// What one extract call gave: the entities and the inference errors it logged.
struct ExtractResult {
  std::vector<Span> entities;
  std::vector<std::string> errors;
  std::size_t runs;
  friend bool operator==(const ExtractResult& a, const ExtractResult& b) {
    return a.entities == b.entities && a.errors == b.errors;
  }
};

ExtractResult extract_with_batch(AiNer& ner, const std::u32string& text, std::size_t batch) {
  ner.set_max_batch(batch);
  ner.reset_run_stats();
  LogCapture::instance().clear();
  ExtractResult result{spans(ner.extract(text)),
                       LogCapture::instance().starting_with("ERROR AI Engine: Inference error"),
                       ner.run_stats().runs};
  ner.set_max_batch(1);
  return result;
}

// A book-length text: a name every 997 ids and companies cut by many window edges.
std::u32string book_text(std::size_t ids) {
  std::vector<std::pair<std::size_t, char32_t>> at;
  for (std::size_t p = 1; p + 1 < ids; p += 997) at.emplace_back(p, U'李');
  for (std::size_t p = 500; p + 12 < ids; p += 1531) {
    at.emplace_back(p, U'青');
    for (std::size_t q = p + 1; q < p + 12; ++q) at.emplace_back(q, U'禾');
  }
  return text_of_ids(ids, at);
}

TEST_F(AiNerLookupTest, BatchedWindowsGiveWhatOneWindowAtATimeGives) {
  struct Case {
    const char* name;
    bool failing_model;
    std::u32string text;
  };
  std::u32string fail_early = text_of_ids(1000, {{300, U'张'}, {900, U'李'}});
  fail_early.replace(199, 1, U" fail ");  // in the windows at 0 and 128 only
  std::u32string fail_tail = text_of_ids(1200, {{100, U'张'}});
  fail_tail.replace(1149, 1, U" fail ");  // in every window that reaches the end
  const std::vector<Case> cases = {
      {"20,000 ids", false, book_text(20000)},
      {"20,000 ids, failing model", true, book_text(20000)},
      {"1,000 ids", false, book_text(1000)},
      {"one window", false, book_text(300)},
      {"failing batch", true, fail_early},
      {"failing tail", true, fail_tail},
      {"472-id last window fails", true, book_text(600)},
  };
  for (const std::size_t step : {WindowSchedule::default_step, WindowSchedule::fast_step}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
      AiNer& ner = c.failing_model ? *failing_ : *lookup_;
      ner.set_window_step(step);
      const ExtractResult alone = extract_with_batch(ner, c.text, 1);
      for (const std::size_t batch : {2, 3, 8}) {
        const ExtractResult together = extract_with_batch(ner, c.text, batch);
        EXPECT_EQ(together, alone) << "batches of " << batch;
        EXPECT_LE(together.runs, alone.runs) << "batches of " << batch;
      }
      ner.set_window_step(WindowSchedule::default_step);
    }
  }
  // The cases do exercise failures and batching.
  lookup_->set_max_batch(8);
  EXPECT_EQ(extract_with_batch(*lookup_, book_text(20000), 8).runs, 21u);  // 153 windows
  EXPECT_THAT(extract_with_batch(*failing_, fail_early, 8).errors,
              ElementsAre(StartsWith("ERROR AI Engine: Inference error on chunk 0 - "),
                          StartsWith("ERROR AI Engine: Inference error on chunk 128 - ")));
}

TEST_F(AiNerLookupTest, NameCutAtAChunkEndIsFoundWholeOnce) {
  std::vector<std::pair<std::size_t, char32_t>> at = {{505, U'张'}};
  for (std::size_t p = 506; p <= 515; ++p) at.emplace_back(p, U'三');
  const std::u32string text = text_of_ids(1000, at);
  const auto found = lookup_->extract(text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, 504u);
  EXPECT_EQ(found[0].end, 515u);
  EXPECT_EQ(u8(found[0].text), "张三三三三三三三三三三");
}

TEST_F(AiNerLookupTest, FailedChunkIsLoggedAndTheNextStartIsTried) {
  // 600 ids: the chunk at 128 holds 472 ids and fails; the chunk at 256 reaches the end.
  const std::u32string text = text_of_ids(600, {{300, U'张'}, {511, U'李'}});
  EXPECT_EQ(spans(failing_->extract(text)),
            (std::vector<Span>{{"张", "name", 299, 300}, {"李", "name", 510, 511}}));
  const auto errors = inference_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("ERROR AI Engine: Inference error on chunk 128 - "));
  EXPECT_EQ(failing_->run_stats().runs, 2u);
  // The runtime's own message is the text of that line: it is not written a second time.
  EXPECT_THAT(errors[0], HasSubstr("indices element out of data bounds"));
  EXPECT_THAT(LogCapture::instance().starting_with("WARNING AI Engine: ONNX Runtime"), IsEmpty());
}

TEST_F(AiNerLookupTest, FailingTailIsRunAgainInShorterChunks) {
  std::u32string text = text_of_ids(600, {{100, U'张'}});
  text.replace(549, 1, U" fail ");  // one token at position 550, the encoding stays at 600 ids
  ASSERT_EQ(failing_->tokenizer()->encode(text).ids.size(), 600u);
  EXPECT_EQ(spans(failing_->extract(text)), (std::vector<Span>{{"张", "name", 99, 100}}));
  const auto errors = inference_errors();
  ASSERT_EQ(errors.size(), 4u);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_THAT(errors[i], StartsWith("ERROR AI Engine: Inference error on chunk " +
                                      std::to_string(128 * (i + 1)) + " - "));
  }
  EXPECT_EQ(failing_->run_stats().runs, 1u);
}

TEST_F(AiNerLookupTest, EveryChunkFailingGivesNoEntities) {
  EXPECT_THAT(failing_->extract(U"张三 fail"), IsEmpty());
  EXPECT_THAT(inference_errors(), ElementsAre(StartsWith("ERROR AI Engine: Inference error on "
                                                         "chunk 0 - ")));
}

TEST_F(AiNerLookupTest, ExtractsTextsTheLengthOfABook) {
  // 20,000 ids: every token away from the ends is run four times, and the merge keeps each
  // name once.
  std::vector<std::pair<std::size_t, char32_t>> at;
  std::vector<Span> expected;
  for (std::size_t p = 1; p < 19999; p += 997) {
    at.emplace_back(p, U'李');
    expected.push_back({"李", "name", p - 1, p});
  }
  EXPECT_EQ(spans(lookup_->extract(text_of_ids(20000, at))), expected);
}

TEST_F(AiNerTest, ScoresOfEveryFloatingPointPrecisionAreRead) {
  // 己 scores B-name above "O" by a margin that single precision would round away.
  AiNer doubles(kFixtures / "double");
  ASSERT_TRUE(doubles.enabled());
  EXPECT_EQ(spans(doubles.extract(U"的己的")), (std::vector<Span>{{"己", "name", 1, 2}}));
  AiNer halves(kFixtures / "half");
  ASSERT_TRUE(halves.enabled());
  EXPECT_EQ(spans(halves.extract(U"张三和青禾")),
            (std::vector<Span>{{"张三", "name", 0, 2}, {"青禾", "company", 3, 5}}));
  EXPECT_THAT(inference_errors(), IsEmpty());
}

TEST_F(AiNerTest, ScoresWithoutTheBatchAxisFailTheCallNotJustTheChunk) {
  // Such a model fails every chunk; passing the failure on fails the file instead of returning
  // the text with no names found.
  AiNer ner(kFixtures / "unbatched");
  ASSERT_TRUE(ner.enabled());
  EXPECT_THROW(ner.extract(U"张三"), std::runtime_error);
  EXPECT_THAT(inference_errors(), IsEmpty());
}

TEST_F(AiNerLookupTest, NumericArrayLineIsWrittenOnceInAProcess) {
  lookup_->extract(U"张三");
  failing_->extract(U"李");
  const auto ever = LogCapture::instance().ever();
  EXPECT_EQ(
      std::count(ever.begin(), ever.end(), "INFO AI Engine Debug: numeric_arrays=loaded_on_demand"),
      1);
}

}  // namespace
}  // namespace velmora
