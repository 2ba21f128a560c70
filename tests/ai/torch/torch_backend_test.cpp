// SPDX-License-Identifier: AGPL-3.0-or-later
// The PyTorch back end through the real plugin, on the tiny BERT of
// tools/make_torch_test_model.py (tests/fixtures/ai/bert). Its classifier is fitted so that every
// token takes the label the lookup models give it: 张/李/li B-name, 三/ming I-name, 青 B-company,
// 禾 I-company, 法 B-government, 院 I-government, 会 B-organization, 的 and the rest "O".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "ai/ai_ner.h"
#include "ai/onnx_runtime.h"
#include "ai/torch_backend.h"
#include "ai/wordpiece_tokenizer.h"
#include "common/text.h"
#include "entity_spans.h"
#include "log_capture.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::u8;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Loads the BERT fixture through TorchModel and AiNer and checks raw scores, entities, window
// statistics and log lines. The tests build their model folders in temporary directories from
// fixture files, and some replace or spoil one file first. Scores are compared with logits stored
// in reference.json, and entities with fixed spans or with those of the ONNX back end. The suite
// must start the runtime and bind the plugin before a model is built, and the shared log capture
// is cleared before each test.
const fs::path kBert = fs::path(VELMORA_TEST_FIXTURES) / "ai" / "bert";
// The last start-up line when neither back end could load. It begins with the level, as the
// captured lines do.
const std::string kNoModel =
    "WARNING AI Engine: No valid model found (Need ONNX or PyTorch model files)";

using test::Span;
using test::spans;

class TorchBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LogCapture::instance();
    initialize_ai_runtime();
    ASSERT_TRUE(bind_torch_plugin()) << "the plugin was built but does not open";
  }
  // The capture is one instance shared by the whole program, so lines of an earlier test would
  // otherwise be counted in this one.
  void SetUp() override { LogCapture::instance().clear(); }

  // A model directory for the second back end: config.json, vocab.txt and the weights file
  // `weights` of the fixture under the name `as`.
  static fs::path torch_dir(const std::string& weights = "pytorch_model.bin",
                            const std::string& as = "pytorch_model.bin") {
    const fs::path dir = test::make_temp_dir("bert");
    for (const char* f : {"config.json", "vocab.txt"}) fs::copy_file(kBert / f, dir / f);
    // Storing the weights under another name lets the damaged, legacy and hostile fixtures stand
    // where the loader looks for pytorch_model.bin.
    fs::copy_file(kBert / weights, dir / as);
    return dir;
  }
  // This folder gets no PyTorch weights, so a recognizer that is enabled on it must be using the
  // ONNX model.
  static fs::path onnx_dir() {
    const fs::path dir = test::make_temp_dir("bert-onnx");
    for (const char* f : {"config.json", "vocab.txt", "model.onnx"})
      fs::copy_file(kBert / f, dir / f);
    return dir;
  }
};

// Runs the same ids through the three weight files and compares the logits with the stored ones.
// Two of the files are loaded under the name pytorch_model.bin, so their format has to be told
// from their content.
TEST_F(TorchBackendTest, LogitsMatchThePythonModuleInEveryFormat) {
  const auto reference = nlohmann::json::parse(test::read_bytes(kBert / "reference.json"));
  const auto ids = reference["ids"].get<std::vector<std::int64_t>>();
  const auto expected = reference["logits"].get<std::vector<std::vector<double>>>();
  struct Case {
    const char* file;
    const char* as;
  };
  for (const Case& c : {Case{"pytorch_model.bin", "pytorch_model.bin"},
                        Case{"legacy_pytorch_model.bin", "pytorch_model.bin"},
                        Case{"model.safetensors", "model.safetensors"}}) {
    SCOPED_TRACE(c.file);
    const fs::path dir = torch_dir(c.file, c.as);
    const TorchModel model(dir);
    EXPECT_EQ(model.weights_file(), dir / c.as);
    ASSERT_EQ(model.num_labels(), expected.front().size());
    const std::vector<float> scores = model.scores(ids);
    // The scores come as one flat array, a row of labels after another. With 25 labels, the score
    // of token 2 for label 3 is at 2 * 25 + 3 = 53. The size is asserted first because the loops
    // index without a bounds check.
    ASSERT_EQ(scores.size(), ids.size() * model.num_labels());
    // Keeping the largest difference gives one failure message for each format instead of one for
    // each wrong score.
    double worst = 0;
    for (std::size_t row = 0; row < ids.size(); ++row) {
      for (std::size_t col = 0; col < model.num_labels(); ++col) {
        worst =
            std::max(worst, std::abs(scores[row * model.num_labels() + col] - expected[row][col]));
      }
    }
    EXPECT_LT(worst, 1e-4);
  }
}

// Scores many overlapping windows in one call and then each window by itself. The results must
// agree closely and come back in the order of the windows. The second half checks how the call
// fails on a bad id and on a bad range.
TEST_F(TorchBackendTest, WindowsRunTogetherScoreAsEachWindowAlone) {
  const TorchModel model(torch_dir());
  const auto reference = nlohmann::json::parse(test::read_bytes(kBert / "reference.json"));
  std::vector<std::int64_t> ids = reference["ids"].get<std::vector<std::int64_t>>();
  // Repeats the ids once, which doubles the range from which windows can start.
  ids.insert(ids.end(), ids.begin(), ids.end());
  // Enough windows for whole rounds and a remainder on any number of threads, of unequal
  // lengths, the last reaching the end.
  std::vector<Window> windows;
  // Windows start at every second id and their lengths vary with the start: 30 at 0, 32 at 2, 34
  // at 4, 36 at 6, then 31 at 8. Near the end the length is cut to the ids that remain, and the
  // loop condition keeps at least 4 of them.
  for (std::size_t start = 0; start + 3 < ids.size(); start += 2) {
    windows.push_back({start, std::min<std::size_t>(30 + start % 7, ids.size() - start)});
  }
  const std::vector<std::vector<float>> together = model.scores(ids, windows);
  ASSERT_EQ(together.size(), windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<float> alone =
        model.scores(std::span(ids).subspan(windows[i].start, windows[i].length));
    ASSERT_EQ(together[i].size(), alone.size());
    // A small tolerance is allowed, since floating-point results may differ slightly when windows
    // are computed together.
    for (std::size_t j = 0; j < alone.size(); ++j) ASSERT_NEAR(together[i][j], alone[j], 1e-5);
  }

  // An id outside the vocabulary, in a few of the windows, fails the call with the plugin's
  // message.
  std::vector<std::int64_t> bad = ids;
  // Valid ids run from 0 to 27, so 28 is the first one outside. It sits at the start of the middle
  // window, and earlier windows that reach that position hold it too.
  bad[windows[windows.size() / 2].start] = 28;
  try {
    model.scores(bad, windows);
    ADD_FAILURE() << "a window holding an id outside the vocabulary was run";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "a token id lies outside the model's vocabulary of 28");
  }
  // Two ids remain from this start, so a length of 3 asks for one past the end. It is reported as
  // std::out_of_range, unlike the std::runtime_error for a bad id.
  EXPECT_THROW(model.scores(ids, std::vector<Window>{{ids.size() - 2, 3}}), std::out_of_range);
}

// The fixture's safetensors file with every weight renamed by `rename`.
std::string renamed_safetensors(const std::function<std::string(std::string)>& rename) {
  const std::string bytes = test::read_bytes(kBert / "model.safetensors");
  std::uint64_t length = 0;
  // The first 8 bytes hold the header length, lowest byte first. The cast to unsigned char matters
  // where char is signed: a byte of 0x80 or more would be sign-extended and set the higher bits of
  // the length.
  for (int i = 0; i < 8; ++i)
    length |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
  const auto header = nlohmann::ordered_json::parse(bytes.substr(8, length));
  // An ordered object keeps the tensors in their file order; the default JSON type would sort them
  // by name.
  nlohmann::ordered_json renamed;
  for (const auto& [name, entry] : header.items())
    renamed[name == "__metadata__" ? name : rename(name)] = entry;
  // The new names change the header's length, so it is written again below. The data offsets can
  // stay, because they count from the start of the data section and not from the start of the
  // file.
  const std::string text = renamed.dump();
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
  return out + text + bytes.substr(8 + length);
}

// The fixture's safetensors file with every tensor's data offsets changed by `move` (given the
// entry's begin and end) and `extra` bytes appended to the data.
std::string reoffset_safetensors(
    const std::function<void(std::uint64_t& begin, std::uint64_t& end)>& move,
    const std::string& extra = "") {
  const std::string bytes = test::read_bytes(kBert / "model.safetensors");
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i)
    length |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
  auto header = nlohmann::ordered_json::parse(bytes.substr(8, length));
  for (auto& [name, entry] : header.items()) {
    // The metadata member describes no tensor and has no data_offsets to change.
    if (name == "__metadata__") continue;
    auto begin = entry["data_offsets"][0].get<std::uint64_t>();
    auto end = entry["data_offsets"][1].get<std::uint64_t>();
    // The callback changes both values in place, and they are written back unchecked so that a
    // case can produce ranges that do not fit.
    move(begin, end);
    entry["data_offsets"] = {begin, end};
  }
  const std::string text = header.dump();
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((text.size() >> (8 * i)) & 0xff);
  // The original data follows unchanged. The extra bytes lengthen the data section, which lets
  // shifted ranges still end inside the file.
  return out + text + bytes.substr(8 + length) + extra;
}

// Rewrites the tensor names in the safetensors header, loads the result and expects the stored
// logits. The values themselves are untouched, so a difference would mean that a weight was
// matched to the wrong place.
TEST_F(TorchBackendTest, WeightNamesWithoutThePrefixOrWithGammaAndBetaGiveTheSameScores) {
  const auto reference = nlohmann::json::parse(test::read_bytes(kBert / "reference.json"));
  const auto ids = reference["ids"].get<std::vector<std::int64_t>>();
  const auto expected = reference["logits"].get<std::vector<std::vector<double>>>();
  const auto replace_end = [](std::string name, const std::string& from, const std::string& to) {
    // Replaces the ending alone and returns other names as they are: "LayerNorm.weight" becomes
    // "LayerNorm.gamma", while "LayerNorm.bias" passes through the first call and is changed by
    // the second.
    if (name.ends_with(from)) name.replace(name.size() - from.size(), from.size(), to);
    return name;
  };
  const std::vector<std::pair<const char*, std::function<std::string(std::string)>>> cases = {
      {"no bert. prefix", [](std::string n) { return n.starts_with("bert.") ? n.substr(5) : n; }},
      {"gamma and beta",
       [&](std::string n) {
         // Names outside LayerNorm keep .weight and .bias, so the file mixes both styles.
         if (n.find("LayerNorm") == std::string::npos) return n;
         return replace_end(replace_end(n, ".weight", ".gamma"), ".bias", ".beta");
       }},
  };
  for (const auto& [name, rename] : cases) {
    SCOPED_TRACE(name);
    const fs::path dir = torch_dir();
    // The folder already has a valid pytorch_model.bin. The renamed weights are tested because
    // model.safetensors takes precedence, which the next test checks.
    test::write_bytes(dir / "model.safetensors", renamed_safetensors(rename));
    const TorchModel model(dir);
    const std::vector<float> scores = model.scores(ids);
    for (std::size_t row = 0; row < ids.size(); ++row) {
      for (std::size_t col = 0; col < model.num_labels(); ++col) {
        ASSERT_NEAR(scores[row * model.num_labels() + col], expected[row][col], 1e-4);
      }
    }
  }
}

TEST_F(TorchBackendTest, SafetensorsIsReadInsteadOfPytorchModelBin) {
  const fs::path dir = torch_dir("model.safetensors", "model.safetensors");
  // This text is no checkpoint, so choosing this file would make loading fail instead of passing
  // unnoticed.
  test::write_bytes(dir / "pytorch_model.bin", "never read");
  AiNer ner(dir);
  ASSERT_TRUE(ner.enabled());
  EXPECT_EQ(ner.torch_model()->weights_file(), dir / "model.safetensors");
}

TEST_F(TorchBackendTest, APickleThatWouldRunCodeIsRefused) {
  // The folder inside this zip is "hostile_pytorch_model", not the stem of its name here: the
  // pickle is found all the same, and refused.
  const fs::path dir = torch_dir("hostile_pytorch_model.bin");
  try {
    TorchModel model(dir);
    FAIL() << "loaded a checkpoint that calls os.system";
  } catch (const std::runtime_error& e) {
    // A pickle refers to a function by module and name, and Python's os.system is stored as
    // posix.system on POSIX systems. The message must name that function as well as the file.
    EXPECT_THAT(e.what(), HasSubstr("'posix.system'"));
    EXPECT_THAT(e.what(), HasSubstr("pytorch_model.bin"));
  }
}

// Replaces the first occurrence of the text. If there is none, the EXPECT names the missing text
// before replace throws std::out_of_range. For safetensors bytes the new text must be as long as
// the old, as with classifier.weighX for classifier.weight, because the stored header length is
// not updated.
std::string patched(std::string bytes, const std::string& from, const std::string& to) {
  const auto at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return bytes.replace(at, from.size(), to);
}

// One way to damage a folder that is otherwise complete: spoil runs after torch_dir has filled it
// and before the recognizer is built.
struct LoadFailure {
  const char* name;
  std::function<void(const fs::path& dir)> spoil;
  const char* error;  // part of the ERROR line
};

// Damages one thing in each folder and expects the recognizer to be constructed without throwing,
// to stay off and to log the reason. The cases with a bad model.safetensors keep the valid
// pytorch_model.bin beside it, so they also show that a failed load does not fall back to the
// other file.
TEST_F(TorchBackendTest, LoadFailuresAreLoggedAndLeaveTheRecognizerOff) {
  const std::string zip = test::read_bytes(kBert / "pytorch_model.bin");
  const std::string legacy = test::read_bytes(kBert / "legacy_pytorch_model.bin");
  const std::string safetensors = test::read_bytes(kBert / "model.safetensors");
  const std::string config = test::read_bytes(kBert / "config.json");
  // The returned function holds its own copy of the bytes, so it stays valid after the temporary
  // string passed to put is gone.
  const auto put = [](const char* name, std::string bytes) {
    return [name, bytes](const fs::path& dir) { test::write_bytes(dir / name, bytes); };
  };
  const std::vector<LoadFailure> cases = {
      {"no vocab.txt", [](const fs::path& dir) { fs::remove(dir / "vocab.txt"); }, "vocab.txt"},
      {"no config.json", [](const fs::path& dir) { fs::remove(dir / "config.json"); },
       "config.json"},
      {"corrupt checkpoint", put("pytorch_model.bin", std::string(4000, 'x')),
       "cannot read the weights in"},
      {"truncated zip", put("pytorch_model.bin", zip.substr(0, zip.size() / 2)),
       "cannot read the weights in"},
      {"truncated legacy", put("pytorch_model.bin", legacy.substr(0, legacy.size() - 100)),
       "cut short"},
      {"tensor beyond its storage",
       put("pytorch_model.bin", test::read_bytes(kBert / "overreaching_pytorch_model.bin")),
       "weight 'classifier.weight' reaches beyond its storage ('0', 4 elements)"},
      {"legacy pickle cut", put("pytorch_model.bin", legacy.substr(0, 500)), "pickle"},
      {"safetensors header past the end",
       put("model.safetensors", std::string("\xff\xff\xff\x00\x00\x00\x00\x00{}", 10)),
       "reaches past the end of the file"},
      {"safetensors data cut", put("model.safetensors", safetensors.substr(0, 20000)),
       "data offsets outside the file"},
      {"safetensors tensors all at offset 0",
       put("model.safetensors", reoffset_safetensors([](std::uint64_t& begin, std::uint64_t& end) {
             // The end is reduced before begin is cleared, since it needs the old value: 16 to 24
             // becomes 0 to 8. The length still matches the shape, which leaves the overlap as the
             // error.
             end -= begin;
             begin = 0;
           })),
       "overlaps the tensor before it"},
      {"safetensors offsets shifted by 4 bytes",
       put("model.safetensors", reoffset_safetensors(
                                    [](std::uint64_t& begin, std::uint64_t& end) {
                                      // Both ends move, so the lengths still match the shapes. The
                                      // four bytes appended keep the last tensor inside the file,
                                      // and what remains wrong is the uncovered space before the
                                      // first tensor.
                                      begin += 4;
                                      end += 4;
                                    },
                                    std::string(4, '\0'))),
       "leaves a gap of 4 bytes"},
      {"safetensors data left over", put("model.safetensors", safetensors + "1234"),
       "4 bytes that no tensor covers"},
      {"safetensors header of raw bytes",
       put("model.safetensors", std::string("\x0a\0\0\0\0\0\0\0{\"a\":\xff\x1b\n}\n", 18)),
       "not valid JSON"},
      {"unsupported model type",
       put("config.json", patched(patched(config, "\"bert\"", "\"gpt2\""),
                                  "\"BertForTokenClassification\"", "\"GPT2LMHeadModel\"")),
       "does not describe a BERT model (model_type \"gpt2\", architectures "
       "[\"GPT2LMHeadModel\"])"},
      {"missing weight",
       put("model.safetensors", patched(safetensors, "classifier.weight", "classifier.weighX")),
       "weight 'classifier.weight' is missing"},
      {"misshaped weight",
       put("config.json",
           patched(config, "\"intermediate_size\": 64", "\"intermediate_size\": 48")),
       "weight 'encoder.layer.0.intermediate.dense.weight' has shape [64, 32], expected [48, 32]"},
      {"other activation",
       put("config.json", patched(config, "\"hidden_act\": \"gelu\"", "\"hidden_act\": \"relu\"")),
       "activation \"relu\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = torch_dir();
    c.spoil(dir);
    LogCapture::instance().clear();
    AiNer ner(dir);
    EXPECT_FALSE(ner.enabled());
    EXPECT_EQ(ner.backend(), std::nullopt);
    const auto lines = LogCapture::instance().engine_lines();
    // The four lines are the loading line, the attempt, the error and the final warning. The count
    // is asserted first because the checks below index into the list.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "INFO AI Engine: Attempting to load PyTorch model...");
    EXPECT_THAT(lines[2], StartsWith("ERROR AI Engine: PyTorch loading failed - "));
    EXPECT_THAT(lines[2], HasSubstr(c.error));
    EXPECT_TRUE(is_valid_utf8(lines[2])) << lines[2];
    // The damaged file can hold line breaks and escape bytes, and the error must still be a single
    // printable log line.
    EXPECT_EQ(lines[2].find_first_of("\n\x1b"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], kNoModel);
  }
}

TEST_F(TorchBackendTest, PytorchOnlyDirectoryLogsItsStartUpInOrder) {
  const fs::path dir = torch_dir();
  // This call logs the "Found model files" line expected below; the other three come from building
  // the recognizer.
  EXPECT_EQ(AiNer::_resolve_model_dir({dir}), dir);
  AiNer ner(dir);
  EXPECT_TRUE(ner.enabled());
  EXPECT_EQ(ner.backend(), "pytorch");
  EXPECT_THAT(LogCapture::instance().engine_lines(),
              ElementsAre("INFO AI Engine: Found model files in " + dir.string(),
                          "INFO AI Engine: Loading model from " + dir.string(),
                          "INFO AI Engine: Attempting to load PyTorch model...",
                          "INFO AI Engine: PyTorch model loaded successfully"));
  ASSERT_EQ(ner.id2label().size(), 25u);
  EXPECT_EQ(ner.id2label()[13].second, "B-name");
  // Spans give start and end in characters, the end exclusive. 和 at index 2 belongs to no entity,
  // so the name covers 0 to 2 and the company 3 to 5.
  EXPECT_THAT(spans(ner.extract(U"张三和青禾")),
              ElementsAre(Span{"张三", "name", 0, 2}, Span{"青禾", "company", 3, 5}));
}

// A text of `ids` ids (specials included) of filler, with the given characters at the given
// token positions; every character here is one token, so position p is text index p - 1.
std::u32string text_of_ids(std::size_t ids,
                           std::vector<std::pair<std::size_t, std::u32string>> at) {
  // Two ids go to the special tokens at the start and end, so 600 ids need 598 characters.
  std::u32string text(ids - 2, U'的');
  // Position 505 is text index 504. As many characters are replaced as are inserted, so the length
  // and the later positions do not shift.
  for (const auto& [position, s] : at) text.replace(position - 1, s.size(), s);
  return text;
}

TEST_F(TorchBackendTest, BothBackEndsFindTheSameEntities) {
  AiNer onnx(onnx_dir());
  AiNer torch(torch_dir());
  ASSERT_EQ(onnx.backend(), "onnx");
  ASSERT_EQ(torch.backend(), "pytorch");
  // In the last text the name starts at position 505 and runs beyond 512, so it crosses the end of
  // the first window. The second text mixes Chinese with lower-case Latin words.
  const std::vector<std::u32string> texts = {
      U"张三的李",
      U"法院会青禾 li ming",
      U"丁甲乙丙张三院院",
      text_of_ids(600, {{505, U"张三三三三三三三三三三"}, {590, U"法院"}}),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(u8(text.substr(0, 20)));
    const auto expected = spans(onnx.extract(text));
    // Without this check two back ends that both found nothing would count as agreeing.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(spans(torch.extract(text)), expected);
  }
}

// Places names near the start, across position 512, and far beyond it up to the very end of the
// text. Both back ends must return each as one whole span, and the filter built on them must mask
// those same characters.
TEST_F(TorchBackendTest, NamesPastToken512AreFoundWholeOnBothBackEnds) {
  const std::u32string text = text_of_ids(2000, {{100, U"张三"},
                                                 {505, U"李三三三三三三三三三三"},
                                                 {700, U"青禾"},
                                                 {1280, U"法院"},
                                                 {1500, U"会"},
                                                 {1996, U"李三三"}});
  // Each start is the token position less one: 100 becomes 99 and 1996 becomes 1995. The last name
  // ends at 1998, which is the length of the text.
  const std::vector<Span> expected = {
      {"张三", "name", 99, 101},          {"李三三三三三三三三三三", "name", 504, 515},
      {"青禾", "company", 699, 701},      {"法院", "government", 1279, 1281},
      {"会", "organization", 1499, 1500}, {"李三三", "name", 1995, 1998}};
  for (const fs::path& dir : {onnx_dir(), torch_dir()}) {
    // Held by a unique_ptr because the filter below takes the recognizer over. The statistics have
    // to be read before that move, which leaves ner null.
    auto ner = std::make_unique<AiNer>(dir);
    SCOPED_TRACE(*ner->backend());
    EXPECT_EQ(spans(ner->extract(text)), expected);
    if (ner->backend() == "pytorch") {
      // 2,000 ids: chunks at 0, 128, ..., 1536, the last reaching the end; the twelve of 512 ids
      // run together, as many at a time as the model takes (with fewer than three threads, not
      // all twelve), the shorter last one by itself.
      const std::size_t per_run = TorchModel(dir).windows_per_run();
      // Starts from 0 to 1536 in steps of 128 make 1536 / 128 + 1 = 13 windows, and the last has
      // 2000 - 1536 = 464 ids.
      EXPECT_EQ(ner->run_stats().windows, 13u);
      // The division rounds up: with 5 windows per run the twelve full ones need (12 + 4) / 5 = 3
      // runs, and the short one adds a fourth.
      EXPECT_EQ(ner->run_stats().runs, (12 + per_run - 1) / per_run + 1);
    }
    // Masked whole: all but the first character of every name, however far into the text.
    const SensitiveWordFilter filter(std::move(ner));
    const std::u32string masked = filter._replace_text(text);
    ASSERT_EQ(masked.size(), text.size());
    for (const Span& e : expected) {
      // A name of one character is masked whole, as nothing would be hidden if it were kept. 张三 at
      // 99 to 101 keeps index 99 and has one asterisk at 100, while 会 at 1499 becomes an asterisk
      // itself.
      const std::size_t kept = e.end - e.start > 1 ? 1 : 0;
      EXPECT_EQ(masked.substr(e.start + kept, e.end - e.start - kept),
                std::u32string(e.end - e.start - kept, U'*'))
          << e;
    }
  }
}

// Makes some windows of a text fail and checks that the entities of the others are still returned,
// that the failures are counted and logged, and that both back ends behave alike.
TEST_F(TorchBackendTest, AFailedWindowIsLoggedAndTheOtherWindowsAreReadAsOnTheOnnxRoute) {
  // A vocabulary one entry longer than the model's: its last token is outside the model, and
  // every window that holds it fails. 1,200 ids: windows at 0, 128, ..., 768; those at 0, 128 and
  // 256 hold the token at 300.
  const auto with_extra_token = [](const fs::path& dir) {
    // Appending at the end leaves the ids of the existing tokens unchanged; the new token gets the
    // next one, 28, which the model does not have.
    test::write_bytes(dir / "vocab.txt", test::read_bytes(dir / "vocab.txt") + "超\n");
    return dir;
  };
  const std::u32string text = text_of_ids(1200, {{10, U"李三"}, {300, U"超"}, {600, U"张三"}});
  for (const fs::path& dir : {with_extra_token(torch_dir()), with_extra_token(onnx_dir())}) {
    AiNer ner(dir);
    ASSERT_TRUE(ner.enabled());
    SCOPED_TRACE(*ner.backend());
    LogCapture::instance().clear();
    // 李三 lies in the failed first window only; 张三 is read by the windows at 384 and 512.
    EXPECT_THAT(spans(ner.extract(text)), ElementsAre(Span{"张三", "name", 599, 601}));
    // Starts from 0 to 768 in steps of 128 make 768 / 128 + 1 = 7 windows; the last one has 1200 -
    // 768 = 432 ids.
    EXPECT_EQ(ner.last_stats().windows, 7u);
    EXPECT_EQ(ner.last_stats().failed_windows, 3u);
    const auto errors = LogCapture::instance().starting_with("ERROR ");
    // There is one error line for each failed window, so the count equals failed_windows.
    ASSERT_EQ(errors.size(), 3u);
    // The wording is compared for PyTorch alone, where the plugin writes the message; for ONNX the
    // number of errors is enough.
    if (ner.backend() == "pytorch") {
      EXPECT_EQ(errors[0],
                "ERROR PyTorch inference error: a token id lies outside the model's vocabulary "
                "of 28");
    }
    // Extraction for masking must treat the failed windows in the same way: same span, and again
    // three failures, which shows that the count starts afresh with each call.
    EXPECT_THAT(spans(ner.extract_for_masking(text)), ElementsAre(Span{"张三", "name", 599, 601}));
    EXPECT_EQ(ner.last_stats().failed_windows, 3u);
  }
}

}  // namespace
}  // namespace velmora
