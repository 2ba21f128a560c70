// SPDX-License-Identifier: AGPL-3.0-or-later
// tools/download_model, installing from a local folder.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "ai/ai_ner.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs tools/download_model as a separate program and judges it by its exit status, its printed
// output and the files it leaves in the destination. A test prepares a source folder, either the
// lookup or dense fixture or a temporary folder with some files replaced, passes it last on the
// command line and then inspects the destination. Apart from the first test, the destination is a
// path that does not exist yet inside a new temporary folder, so its absence afterwards shows that
// nothing was installed. One test also loads the installed folder through AiNer, to show that the
// rewritten labels reach the recognizer.
const fs::path kLookup = fs::path(VELMORA_TEST_FIXTURES) / "ai" / "lookup";

using test::ToolRun;

// Flags travel as paths too, so a call can mix "--dest" and folders in one brace list; string()
// gives their text back unchanged.
ToolRun download_model(const std::vector<fs::path>& args) {
  std::vector<std::string> texts;
  for (const fs::path& a : args) texts.push_back(a.string());
  return test::run_tool(fs::path(VELMORA_SOURCE_ROOT) / "tools" / "download_model", texts);
}

TEST(DownloadModelTest, InstallsAFolderAfterOpeningTheModel) {
  const fs::path dest = test::make_temp_dir("dest") / "model";
  fs::create_directories(dest);
  // These bytes are no model. The run has to succeed on the new model.onnx alone, and this file
  // has to be gone afterwards.
  test::write_bytes(dest / "model_quantized.onnx", "an older model");
  // No quantize flag is needed: the lookup model has nothing to quantize, so the default run makes
  // no int8 copy and still exits with 0. A model that can be quantized would bring
  // model_quantized.onnx back and break the last check.
  const ToolRun run = download_model({"--dest", dest, kLookup});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("opened model.onnx"));
  for (const char* f : {"model.onnx", "vocab.txt", "config.json"}) {
    EXPECT_EQ(test::read_bytes(dest / f), test::read_bytes(kLookup / f)) << f;
  }
  // The older quantized model would otherwise be preferred over the new one.
  EXPECT_FALSE(fs::exists(dest / "model_quantized.onnx"));
}

TEST(DownloadModelTest, DamagedArchiveIsReportedNotInstalled) {
  // A zip archive whose compressed data is damaged past its directory.
  const fs::path dir = test::make_temp_dir("zip");
  // The local header takes 30 bytes and the name vocab.txt 9, so the compressed data begins at
  // byte 39 and the change to bytes 60 to 119 lies inside it. XOR with a nonzero value alters each
  // of those bytes. The repeated text gives 36000 bytes before compression.
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('vocab.txt', '[CLS]\\n[SEP]\\n[UNK]\\n' * 2000)\n"
      "b = bytearray(open(sys.argv[1], 'rb').read())\n"
      "for i in range(60, 120): b[i] ^= 0x5a\n"
      "open(sys.argv[1], 'wb').write(b)\n";
  test::write_bytes(dir / "make.py", script);
  // ASSERT, because without the archive the tool would fail for another reason. The single quotes
  // keep the shell from splitting the paths.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (dir / "make.py").string() + "' '" +
                         (dir / "model.zip").string() + "'")
                            .c_str()),
            0);
  const fs::path dest = dir / "model";
  const ToolRun run = download_model({"--dest", dest, dir / "model.zip"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("is damaged"));
  // An uncaught Python exception also exits with 1, so the status alone could not tell a reported
  // error from a crash.
  EXPECT_THAT(run.output, ::testing::Not(HasSubstr("Traceback")));
  EXPECT_FALSE(fs::exists(dest));
}

TEST(DownloadModelTest, NamesEveryMissingOrBrokenFileAndInstallsNothing) {
  struct Case {
    const char* name;
    // Files taken unchanged from the lookup fixture; `written` holds the ones made by hand. No row
    // names a file in both, so each row breaks only what its name says.
    std::vector<const char*> copied;
    std::vector<std::pair<const char*, std::string>> written;
    std::vector<const char*> messages;
  };
  // The empty folder expects three messages from one run: the tool has to go on checking after the
  // first missing file. The other rows leave one fault each.
  const std::vector<Case> cases = {
      {"empty folder",
       {},
       {},
       {"no model_quantized.onnx or model.onnx", "no vocab.txt", "no config.json"}},
      {"no id2label", {"model.onnx", "vocab.txt"}, {{"config.json", "{}"}}, {"\"id2label\""}},
      {"letter key",
       {"model.onnx", "vocab.txt"},
       {{"config.json", R"({"id2label": {"one": "O"}})"}},
       {"'one'"}},
      {"byte-order mark",
       {"model.onnx", "vocab.txt"},
       {{"config.json", "\xEF\xBB\xBF{\"id2label\": {}}"}},
       {"byte-order mark"}},
      {"vocabulary without [UNK]",
       {"model.onnx", "config.json"},
       {{"vocab.txt", "[CLS]\n[SEP]\n"}},
       {"[UNK]"}},
      {"model the runtime cannot open",
       {"vocab.txt", "config.json"},
       {{"model.onnx", "not a model"}},
       {"cannot open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = test::make_temp_dir("src");
    for (const char* f : c.copied) fs::copy_file(kLookup / f, source / f);
    for (const auto& [f, bytes] : c.written) test::write_bytes(source / f, bytes);
    const fs::path dest = test::make_temp_dir("dest") / "model";
    const ToolRun run = download_model({"--dest", dest, source});
    EXPECT_EQ(run.status, 1) << run.output;
    // All of a row's messages must appear, not just one of them.
    for (const char* m : c.messages) EXPECT_THAT(run.output, HasSubstr(m));
    EXPECT_FALSE(fs::exists(dest));
  }
}

// The lookup model's label columns named in another scheme: 张 is column 13, 三 14, 青 5, 禾 6.
std::string config_naming(const std::string& person, const std::string& company) {
  // Each raw string ends at )" just where a name is inserted, so PER and ORG give "5": "B-ORG",
  // "6": "I-ORG", "13": "B-PER" and "14": "I-PER". label2id lists only O, which lets a later test
  // see that the tool filled it in.
  return R"({"model_type": "bert", "id2label": {"0": "O", "5": "B-)" + company + R"(", "6": "I-)" +
         company + R"(", "13": "B-)" + person + R"(", "14": "I-)" + person +
         R"("}, "label2id": {"O": 0}})";
}

TEST(DownloadModelTest, RefusesLabelsThatNameNoMaskedCategoryUnlessMapped) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> flags;
    int status;
    const char* message;
  };
  // One usable category is enough: in the row "mapped upper case" only NAME is mapped, COMPANY
  // stays as it is, and the model is still installed. A mapping is refused when its target is not
  // masked, when the model lacks its category, or when it has no "=".
  const std::vector<Case> cases = {
      {"B-PER and B-ORG",
       config_naming("PER", "ORG"),
       {},
       1,
       "the model's labels (B-ORG, I-ORG, B-PER, I-PER) contain none of the categories"},
      {"upper case", config_naming("NAME", "COMPANY"), {}, 1, "--map PER=name,ORG=organization"},
      {"mapped",
       config_naming("PER", "ORG"),
       {"--map", "PER=name,ORG=company"},
       0,
       "Model installed"},
      {"mapped upper case",
       config_naming("NAME", "COMPANY"),
       {"--map", "NAME=name"},
       0,
       "Model installed"},
      {"a target Velmora does not mask",
       config_naming("PER", "ORG"),
       {"--map", "PER=person"},
       1,
       "the target must be one of"},
      {"a category the model lacks",
       config_naming("PER", "ORG"),
       {"--map", "LOC=name"},
       1,
       "does not have: LOC"},
      {"not a pair", config_naming("PER", "ORG"), {"--map", "PER"}, 1, "CATEGORY=TARGET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = test::make_temp_dir("src");
    for (const char* f : {"model.onnx", "vocab.txt"}) fs::copy_file(kLookup / f, source / f);
    test::write_bytes(source / "config.json", c.config);
    const fs::path dest = test::make_temp_dir("dest") / "model";
    // --no-quantize keeps the int8 step out of the run, so the status depends on the labels and
    // the mapping alone.
    std::vector<fs::path> args = {"--dest", dest, "--no-quantize"};
    for (const auto& f : c.flags) args.emplace_back(f);
    args.push_back(source);
    const ToolRun run = download_model(args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.message));
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("Traceback")));
    // Both directions are checked: status 0 must leave a config.json, status 1 must not.
    EXPECT_EQ(fs::exists(dest / "config.json"), c.status == 0);
    // The model's own folder is left as it was.
    EXPECT_EQ(test::read_bytes(source / "config.json"), c.config);
  }
}

TEST(DownloadModelTest, MappedLabelsAreWrittenIntoTheInstalledConfigAndMask) {
  const fs::path source = test::make_temp_dir("src");
  for (const char* f : {"model.onnx", "vocab.txt"}) fs::copy_file(kLookup / f, source / f);
  test::write_bytes(source / "config.json", config_naming("PER", "ORG"));
  const fs::path dest = test::make_temp_dir("dest") / "model";
  const ToolRun run = download_model(
      {"--dest", dest, "--no-quantize", "--map", "PER=name,ORG=organization", source});
  ASSERT_EQ(run.status, 0) << run.output;
  const auto config = nlohmann::ordered_json::parse(test::read_bytes(dest / "config.json"));
  // ordered_json keeps the keys in file order, so this comparison also fixes their order; a sorted
  // json would put "13" before "5".
  EXPECT_EQ(config["id2label"].dump(),
            R"({"0":"O","5":"B-organization","6":"I-organization","13":"B-name","14":"I-name"})");
  // The source's label2id held only O, so 13 can only come from the tool.
  EXPECT_EQ(config["label2id"]["B-name"], 13);
  EXPECT_EQ(config["model_type"], "bert");
  // Has to come before AiNer is built, which stays disabled when no runtime is bound.
  initialize_ai_runtime();
  AiNer ner(dest);
  ASSERT_TRUE(ner.enabled());
  EXPECT_FALSE(ner.masks_nothing());
  // 张 and 三 select columns 13 and 14, now B-name and I-name; 青 and 禾 select 5 and 6, now
  // B-organization and I-organization. The characters around them belong to no entity, which
  // leaves two.
  const auto found = ner.extract(U"原告张三与青禾");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].type, "name");
  EXPECT_EQ(found[0].text, U"张三");
  EXPECT_EQ(found[1].type, "organization");
}

TEST(DownloadModelTest, OffersTheInt8CopyOfAFloatModel) {
  struct Case {
    const char* name;
    const char* model;
    std::vector<std::string> flags;
    int status;
    bool quantized;
    const char* message;
  };
  // The same failure weighs differently: with --quantize a missing int8 copy makes the status 1,
  // while by default it is only mentioned and the status stays 0.
  const std::vector<Case> cases = {
      {"asked for", "dense", {"--quantize"}, 0, true, "opened model_quantized.onnx"},
      {"made by default", "dense", {}, 0, true, "opened model_quantized.onnx"},
      {"declined", "dense", {"--no-quantize"}, 0, false, "quantize_model"},
      {"nothing to quantize, asked for",
       "lookup",
       {"--quantize"},
       1,
       false,
       "the int8 copy was not made"},
      {"nothing to quantize, by default", "lookup", {}, 0, false, "the int8 copy was not made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dest = test::make_temp_dir("dest") / "model";
    std::vector<fs::path> args = {"--dest", dest};
    for (const auto& f : c.flags) args.emplace_back(f);
    args.push_back(fs::path(VELMORA_TEST_FIXTURES) / "ai" / c.model);
    const ToolRun run = download_model(args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.message));
    // Holds for the failing row too: when the int8 copy cannot be made, the float model stays
    // installed.
    EXPECT_TRUE(fs::exists(dest / "model.onnx"));
    EXPECT_EQ(fs::exists(dest / "model_quantized.onnx"), c.quantized);
  }
}

}  // namespace
}  // namespace velmora
