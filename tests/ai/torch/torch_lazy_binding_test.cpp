// SPDX-License-Identifier: AGPL-3.0-or-later
// libtorch is brought into the process only when a model needs the second back end: a working
// ONNX route never opens the plugin. Binding is once per process, so this is a program of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ai/ai_ner.h"
#include "ai/torch_backend.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

bool libtorch_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libtorch_cpu.so") != std::string::npos) return true;
  }
  return false;
}

TEST(TorchLazyBindingTest, PluginIsOpenedOnlyWhenTheOnnxRouteDidNotLoadAndWeightsAreThere) {
  const fs::path bert = fs::path(VELMORA_TEST_FIXTURES) / "ai" / "bert";
  // No weights for the second back end: an empty directory, and one whose ONNX model is broken.
  const fs::path empty = test::make_temp_dir("empty");
  const fs::path broken = test::make_temp_dir("broken");
  for (const char* f : {"config.json", "vocab.txt"}) fs::copy_file(bert / f, broken / f);
  test::write_bytes(broken / "model.onnx", "not a model");
  for (const fs::path& dir : {empty, broken}) {
    SCOPED_TRACE(dir.string());
    AiNer none(dir);
    EXPECT_FALSE(none.enabled());
    EXPECT_FALSE(torch_plugin_bound());
    EXPECT_FALSE(libtorch_mapped());
  }

  const fs::path both = test::make_temp_dir("both");
  for (const char* f : {"config.json", "vocab.txt", "model.onnx", "pytorch_model.bin"})
    fs::copy_file(bert / f, both / f);
  AiNer onnx(both);
  EXPECT_EQ(onnx.backend(), "onnx");
  EXPECT_FALSE(torch_plugin_bound());
  EXPECT_FALSE(libtorch_mapped());

  fs::remove(both / "model.onnx");
  AiNer torch(both);
  EXPECT_EQ(torch.backend(), "pytorch");
  EXPECT_TRUE(torch_plugin_bound());
  EXPECT_TRUE(libtorch_mapped());
}

}  // namespace
}  // namespace velmora
