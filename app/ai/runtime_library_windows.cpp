// SPDX-License-Identifier: AGPL-3.0-or-later
#include <windows.h>

#include <bit>
#include <cstdlib>

#include "ai/runtime_library.h"
#include "common/windows_text.h"

namespace velmora {

const char* onnx_runtime_library_name() { return "onnxruntime.dll"; }

void* open_runtime_library(const std::filesystem::path& file, std::string& error) {
  // A full path is loaded from there, its dependencies from its own folder first; a bare name only
  // from the application's folder, the added DLL directories and System32. Neither searches the
  // current directory or PATH, where anyone who can write a folder could plant a DLL.
  const DWORD flags = file.has_parent_path()
                          ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                          : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  HMODULE library = LoadLibraryExW(file.c_str(), nullptr, flags);
  if (!library) {
    const DWORD code = GetLastError();
    error = system_error_text(code) + " (error " + std::to_string(code) + ")";
  }
  return library;
}

void* runtime_library_symbol(void* library, const char* symbol) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

int usable_cpu_count() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    const int count = std::popcount(static_cast<unsigned long long>(process));
    if (count > 0) return count;
  }
  return 1;
}

void set_process_environment(const char* name, const char* value) { _putenv_s(name, value); }

}  // namespace velmora
