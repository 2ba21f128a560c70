// tools/download_model, installing from a local folder.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path kLookup = fs::path(VELMORA_TEST_FIXTURES) / "ai" / "lookup";

using test::ToolRun;

ToolRun download_model(const std::vector<fs::path>& args) {
  std::vector<std::string> texts;
  for (const fs::path& a : args) texts.push_back(a.string());
  return test::run_tool(fs::path(VELMORA_SOURCE_ROOT) / "tools" / "download_model", texts);
}

TEST(DownloadModelTest, InstallsAFolderAfterOpeningTheModel) {
  const fs::path dest = test::make_temp_dir("dest") / "model";
  fs::create_directories(dest);
  test::write_bytes(dest / "model_quantized.onnx", "an older model");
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
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('vocab.txt', '[CLS]\\n[SEP]\\n[UNK]\\n' * 2000)\n"
      "b = bytearray(open(sys.argv[1], 'rb').read())\n"
      "for i in range(60, 120): b[i] ^= 0x5a\n"
      "open(sys.argv[1], 'wb').write(b)\n";
  test::write_bytes(dir / "make.py", script);
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (dir / "make.py").string() + "' '" +
                         (dir / "model.zip").string() + "'")
                            .c_str()),
            0);
  const fs::path dest = dir / "model";
  const ToolRun run = download_model({"--dest", dest, dir / "model.zip"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("is damaged"));
  EXPECT_THAT(run.output, ::testing::Not(HasSubstr("Traceback")));
  EXPECT_FALSE(fs::exists(dest));
}

TEST(DownloadModelTest, NamesEveryMissingOrBrokenFileAndInstallsNothing) {
  struct Case {
    const char* name;
    std::vector<const char*> copied;
    std::vector<std::pair<const char*, std::string>> written;
    std::vector<const char*> messages;
  };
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
    for (const char* m : c.messages) EXPECT_THAT(run.output, HasSubstr(m));
    EXPECT_FALSE(fs::exists(dest));
  }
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
  const std::vector<Case> cases = {
      {"asked for", "dense", {"--quantize"}, 0, true, "opened model_quantized.onnx"},
      {"not asked, no terminal", "dense", {}, 0, false, "quantize_model"},
      {"declined", "dense", {"--no-quantize"}, 0, false, "Model installed"},
      {"nothing to quantize", "lookup", {"--quantize"}, 1, false, "the int8 copy was not made"},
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
    EXPECT_TRUE(fs::exists(dest / "model.onnx"));
    EXPECT_EQ(fs::exists(dest / "model_quantized.onnx"), c.quantized);
  }
}

}  // namespace
}  // namespace velmora
