// SPDX-License-Identifier: AGPL-3.0-or-later
// Start-up where the PyTorch plugin cannot be used: missing, not a library, a plugin whose library
// dependency is missing (as the real one is without libtorch), or a library that is not the
// plugin. The binding is
// settled once per process, so this runs in its own test program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ai/ai_ner.h"
#include "ai/onnx_runtime.h"
#include "ai/torch_backend.h"
#include "log_capture.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using ::testing::ElementsAre;

TEST(TorchPluginMissingTest, NoUsablePluginSkipsTheSecondRouteSilently) {
  LogCapture& capture = LogCapture::instance();
  initialize_ai_runtime();
  const fs::path lib = test::make_temp_dir("lib");
  test::write_bytes(lib / "not_a_library.so", "not an ELF file");
  std::vector<fs::path> candidates = {lib / "libvelmora_torch.so", lib / "not_a_library.so",
                                      VELMORA_PLUGIN_WITHOUT_DEPENDENCY};
  // A real library without the plugin's entry points.
  for (const fs::path& other : default_runtime_libraries()) {
    if (other.has_parent_path() && fs::exists(other)) candidates.push_back(other);
  }
  capture.clear();
  EXPECT_FALSE(bind_torch_plugin(candidates));
  EXPECT_FALSE(torch_plugin_bound());
  EXPECT_THAT(capture.lines(), ::testing::IsEmpty());
  // Settled: a later call with the usual places does not open the plugin any more.
  EXPECT_FALSE(bind_torch_plugin());

  const fs::path dir = test::make_temp_dir("pt");
  const fs::path bert = fs::path(VELMORA_TEST_FIXTURES) / "ai" / "bert";
  for (const char* f : {"config.json", "vocab.txt", "pytorch_model.bin"})
    fs::copy_file(bert / f, dir / f);
  AiNer ner(dir);
  EXPECT_FALSE(ner.enabled());
  EXPECT_EQ(ner.backend(), std::nullopt);
  EXPECT_THAT(capture.engine_lines(),
              ElementsAre("INFO AI Engine: Loading model from " + dir.string(),
                          "WARNING AI Engine: No valid model found (Need ONNX or PyTorch model "
                          "files)"));
  EXPECT_TRUE(ner.extract(U"张三").empty());
}

}  // namespace
}  // namespace velmora
