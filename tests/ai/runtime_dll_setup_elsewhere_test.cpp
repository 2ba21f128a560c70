// SPDX-License-Identifier: AGPL-3.0-or-later
// Away from Windows the runtime-folder handling of a packaged Windows build has nothing to do:
// even a package layout with the runtime's DLLs in place is left alone, in silence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/log_capture.h"
#include "ai/onnx_runtime.h"
#include "ai/runtime_dll_setup.h"
#include "support/test_support.h"

namespace velmora {
namespace {

TEST(RuntimeDllSetupElsewhere, DoesNothingAndLogsNothing) {
  const auto root = test::make_temp_dir("package");
  for (const char* dir : {"onnxruntime/capi", "_internal/onnxruntime/capi"}) {
    test::write_bytes(root / dir / "onnxruntime.dll", "MZ");
    test::write_bytes(root / dir / "onnxruntime_providers_shared.dll", "MZ");
  }
  const WindowsRuntimeLayout layout{root / "velmora.exe", root, root};
  test::LogCapture::instance().clear();

  _prepare_windows_dll_path();
  _preload_windows_onnx_dlls();
  _debug_log_runtime_context();
  EXPECT_FALSE(_load_onnxruntime_fallback());
  prepare_windows_dll_path(layout);
  preload_windows_onnx_dlls(layout);
  debug_log_runtime_context(layout);
  EXPECT_FALSE(load_onnxruntime_fallback(layout));

  EXPECT_THAT(test::LogCapture::instance().lines(), ::testing::IsEmpty());
  EXPECT_THAT(_dll_dir_handles(), ::testing::IsEmpty());
  EXPECT_THAT(_dll_module_handles(), ::testing::IsEmpty());
  EXPECT_FALSE(onnx_runtime_bound());
}

}  // namespace
}  // namespace velmora
