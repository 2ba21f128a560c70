// SPDX-License-Identifier: AGPL-3.0-or-later
// Start-up without a usable ONNX Runtime. The start-up is once per process, so this runs in its
// own test program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ai/ai_ner.h"
#include "ai/onnx_runtime.h"
#include "log_capture.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(AiRuntimeMissingTest, StartupWarnsAndTheModelFallsThroughToTheFinalWarning) {
  LogCapture& capture = LogCapture::instance();
  const fs::path missing = test::make_temp_dir("lib") / "libonnxruntime.so.1";
  initialize_ai_runtime({missing});
  EXPECT_FALSE(onnx_runtime_bound());
  const auto startup = capture.engine_lines();
  ASSERT_EQ(startup.size(), 2u);
  EXPECT_THAT(startup[0], StartsWith("WARNING AI Engine: Failed to import ONNX backend: "));
  EXPECT_THAT(startup[0], HasSubstr(missing.string()));
  EXPECT_THAT(startup[1], StartsWith("INFO AI Engine Debug: "));
  EXPECT_THAT(startup[1], ::testing::EndsWith("after ONNX import failure"));

  // Later start-ups do nothing; ONNX files present but no runtime: no attempt and no error.
  capture.clear();
  initialize_ai_runtime();
  const fs::path dir = fs::path(VELMORA_TEST_FIXTURES) / "ai" / "lookup";
  AiNer ner(dir);
  EXPECT_FALSE(ner.enabled());
  EXPECT_EQ(ner.backend(), std::nullopt);
  EXPECT_THAT(capture.engine_lines(),
              ElementsAre("INFO AI Engine: Loading model from " + dir.string(),
                          "WARNING AI Engine: No valid model found (Need ONNX or PyTorch model "
                          "files)"));
  EXPECT_TRUE(ner.extract(U"张三").empty());
}

TEST(AiRuntimeMissingTest, ALibraryThatIsNotTheRuntimeIsRefused) {
  // Opened after the failed start-up above: binding stays possible until it succeeds once.
  const fs::path dir = test::make_temp_dir("fake");
  test::write_bytes(dir / "libonnxruntime.so.1", "not an ELF file");
  try {
    bind_onnx_runtime({dir / "libonnxruntime.so.1"});
    FAIL() << "bound a file that is not a library";
  } catch (const RuntimeNotFound& e) {
    EXPECT_THAT(e.what(), HasSubstr((dir / "libonnxruntime.so.1").string()));
  }
  EXPECT_FALSE(onnx_runtime_bound());
}

}  // namespace
}  // namespace velmora
