// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A packaged Windows build keeps ONNX Runtime's DLLs in a folder of the package ("onnxruntime\capi"
// under the resource base directory, or under "_internal" beside the executable), not beside the
// executable. These operations make them loadable before the runtime is bound, log what the loader
// can see, and bind the runtime straight from such a folder when the ordinary binding failed.
// On other systems, and in a development run, they do nothing and log nothing.
// All of them run on the main thread during the recognizer unit's start-up and never throw.

namespace velmora {

// Where a packaged build looks: its executable, its resource base directory and the Windows
// directory (SystemRoot, or C:\Windows when that is unset).
struct WindowsRuntimeLayout {
  std::filesystem::path executable;
  std::filesystem::path resource_base;
  std::filesystem::path system_root;
};

// The layout of the running program.
WindowsRuntimeLayout current_windows_runtime_layout();

// The runtime directories, in order: <resource base>\onnxruntime\capi, then
// <executable dir>\_internal\onnxruntime\capi (both, even when they are the same folder).
std::vector<std::filesystem::path> windows_runtime_dirs(const WindowsRuntimeLayout& layout);

// The folders the diagnostic record reports: the two runtime directories, <executable
// dir>\_internal and <system root>\System32.
std::vector<std::filesystem::path> windows_diagnostic_dirs(const WindowsRuntimeLayout& layout);

// Adds each existing runtime directory to the DLL search path (AddDllDirectory); the cookies are
// kept in _dll_dir_handles() for the life of the process.
void prepare_windows_dll_path(const WindowsRuntimeLayout& layout);

// Loads onnxruntime_providers_shared.dll, then onnxruntime.dll, from each existing runtime
// directory that holds them, searching their dependencies only in safe places; the modules are
// kept in _dll_module_handles() and never freed.
void preload_windows_onnx_dlls(const WindowsRuntimeLayout& layout);

// Logs the executable, the resource base directory, each diagnostic folder and whether it exists,
// and each runtime or C++ runtime DLL found there with the outcome of a probe load.
void debug_log_runtime_context(const WindowsRuntimeLayout& layout);

// Binds ONNX Runtime from onnxruntime.dll in the first runtime directory that holds a loadable one
// (the same binding bind_onnx_runtime gives). Returns whether the runtime is bound afterwards.
bool load_onnxruntime_fallback(const WindowsRuntimeLayout& layout);

// The Visual C++ 2015-2022 runtime DLLs that ONNX Runtime's DLL imports and that Windows does not
// bring with it (a new Windows 10 may lack them): one entry per DLL that is found neither in a
// runtime directory nor in <system root>\System32, or found there but not loadable
// ("msvcp140_1.dll"), or whose version is older than the 14.40 that the runtime needs
// ("msvcp140.dll 14.29"). Empty when all are in place.
std::vector<std::string> missing_vc_runtime(const WindowsRuntimeLayout& layout);

// The same for the running program, found out once; empty outside a packaged build on Windows.
std::vector<std::string> _missing_vc_runtime();

// The same four for the running program; they act only in a packaged build on Windows.
void _prepare_windows_dll_path();
void _preload_windows_onnx_dlls();
void _debug_log_runtime_context();
bool _load_onnxruntime_fallback();

// The AddDllDirectory cookies and the preloaded module handles, in the order they were obtained.
const std::vector<void*>& _dll_dir_handles();
const std::vector<void*>& _dll_module_handles();

}  // namespace velmora
