// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// The file name of the ONNX Runtime library on this platform ("onnxruntime.dll",
// "libonnxruntime.so.1").
const char* onnx_runtime_library_name();

// Opens the shared library `file` for the life of the process (it is never closed). A bare name
// is looked for only where the system's safe search looks: on Windows the application directory,
// the directories added to the DLL search path and System32, never the current directory or PATH.
// Returns null and sets `error` to the system's message when the library cannot be opened.
void* open_runtime_library(const std::filesystem::path& file, std::string& error);

// The address of the exported `symbol` in an opened library, or null when it has none.
void* runtime_library_symbol(void* library, const char* symbol);

// The number of CPUs this process may run on, at least 1.
int usable_cpu_count();

// Sets an environment variable of this process, replacing any value it had.
void set_process_environment(const char* name, const char* value);

}  // namespace velmora
