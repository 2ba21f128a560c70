// SPDX-License-Identifier: AGPL-3.0-or-later
#include <dlfcn.h>
#include <sched.h>

#include <cstdlib>

#include "ai/runtime_library.h"

namespace velmora {

const char* onnx_runtime_library_name() { return "libonnxruntime.so.1"; }

void* open_runtime_library(const std::filesystem::path& file, std::string& error) {
  dlerror();
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    error = why ? why : "cannot open";
  }
  return library;
}

void* runtime_library_symbol(void* library, const char* symbol) { return dlsym(library, symbol); }

// The CPUs this process may run on, which the runtime's own default (all cores of the machine)
// ignores; oversubscribing a restricted process slows every run down.
int usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return 1;
}

void set_process_environment(const char* name, const char* value) { setenv(name, value, 1); }

}  // namespace velmora
