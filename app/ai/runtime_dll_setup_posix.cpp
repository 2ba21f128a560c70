// SPDX-License-Identifier: AGPL-3.0-or-later
// Only a packaged Windows build keeps its inference runtime in a folder of its own; elsewhere the
// runtime is found by the ordinary binding, and these operations have nothing to do.
#include "ai/runtime_dll_setup.h"

namespace velmora {

WindowsRuntimeLayout current_windows_runtime_layout() { return {}; }
std::vector<std::filesystem::path> windows_runtime_dirs(const WindowsRuntimeLayout&) { return {}; }
std::vector<std::filesystem::path> windows_diagnostic_dirs(const WindowsRuntimeLayout&) {
  return {};
}
void prepare_windows_dll_path(const WindowsRuntimeLayout&) {}
void preload_windows_onnx_dlls(const WindowsRuntimeLayout&) {}
void debug_log_runtime_context(const WindowsRuntimeLayout&) {}
bool load_onnxruntime_fallback(const WindowsRuntimeLayout&) { return false; }
std::vector<std::string> missing_vc_runtime(const WindowsRuntimeLayout&) { return {}; }
std::vector<std::string> _missing_vc_runtime() { return {}; }

void _prepare_windows_dll_path() {}
void _preload_windows_onnx_dlls() {}
void _debug_log_runtime_context() {}
bool _load_onnxruntime_fallback() { return false; }

const std::vector<void*>& _dll_dir_handles() {
  static const std::vector<void*> none;
  return none;
}
const std::vector<void*>& _dll_module_handles() { return _dll_dir_handles(); }

}  // namespace velmora
