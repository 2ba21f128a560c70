// SPDX-License-Identifier: AGPL-3.0-or-later
// The fallback's successful case, in a program of its own: binding the runtime is once per process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/log_capture.h"
#include "ai/onnx_runtime.h"
#include "ai/runtime_dll_setup.h"
#include "common/error.h"
#include "support/test_support.h"
#include "windows/support/fake_dlls.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST(RuntimeFallback, BindsOnnxruntimeDllFromTheFirstRuntimeDirectoryThatHasOne) {
  const fs::path root = test::make_temp_dir("fallback");
  WindowsRuntimeLayout layout{root / "velmora.exe", root, root / "NoWindows"};
  const fs::path second = root / "_internal" / "onnxruntime" / "capi" / "onnxruntime.dll";
  fake_dll::install(fake_dll::kRuntime, second);
  const auto dirs = _dll_dir_handles().size();
  test::LogCapture::instance().clear();

  ASSERT_FALSE(onnx_runtime_bound());
  EXPECT_TRUE(load_onnxruntime_fallback(layout));
  EXPECT_TRUE(onnx_runtime_bound());
  EXPECT_THAT(test::LogCapture::instance().engine_lines(),
              ElementsAre("INFO AI Engine: Loaded ONNX fallback module from " + path_text(second)));
  // The runtime directory and its parent "onnxruntime" were added to the search path.
  EXPECT_EQ(_dll_dir_handles().size(), dirs + 2);
}

}  // namespace
}  // namespace velmora
