// SPDX-License-Identifier: AGPL-3.0-or-later
#include <windows.h>

#include <array>
#include <cwchar>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ai/onnx_runtime.h"
#include "ai/runtime_dll_setup.h"
#include "common/directories.h"
#include "common/environment.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/windows_text.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The runtime's DLLs and the search they load with: their own folder, the application folder, the
// folders added with AddDllDirectory and System32; never the current directory or PATH.
constexpr DWORD kPreloadFlags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
static_assert(kPreloadFlags == 0x1500);

// Providers first: onnxruntime.dll loads it by name, and then finds it loaded already.
constexpr std::array<const wchar_t*, 2> kPreloadFiles = {L"onnxruntime_providers_shared.dll",
                                                         L"onnxruntime.dll"};
constexpr std::array<const wchar_t*, 5> kProbeFiles = {
    L"onnxruntime.dll", L"onnxruntime_providers_shared.dll", L"vcruntime140.dll",
    L"vcruntime140_1.dll", L"msvcp140.dll"};

// What ONNX Runtime's DLL imports beyond Windows itself (the universal C runtime, api-ms-win-crt-*,
// is part of Windows 10), and the oldest version of them it runs with.
constexpr std::array<const wchar_t*, 4> kVcRuntimeFiles = {
    L"vcruntime140.dll", L"vcruntime140_1.dll", L"msvcp140.dll", L"msvcp140_1.dll"};
constexpr unsigned kVcRuntimeMajor = 14;
constexpr unsigned kVcRuntimeMinor = 40;

// Kept for the life of the process: an added folder stays in the search path, a loaded DLL stays
// loaded, so nothing ever reads these lists back except to see what was done.
std::vector<void*>& dir_handles() {
  static std::vector<void*> handles;
  return handles;
}
std::vector<void*>& module_handles() {
  static std::vector<void*> handles;
  return handles;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string text(const fs::path& p) { return path_text(p); }

// AddDllDirectory wants an absolute path; a relative one fails with ERROR_INVALID_PARAMETER.
void* add_dll_directory(const fs::path& dir, DWORD& error) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec);
  DLL_DIRECTORY_COOKIE cookie = AddDllDirectory((ec ? dir : absolute).c_str());
  error = cookie ? 0 : GetLastError();
  return cookie;
}

fs::path running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return fs::path(buffer.substr(0, n));
    buffer.resize(buffer.size() * 2);
  }
}

// The System32 that SystemRoot names is a folder the environment chooses, not necessarily the real
// one, so its DLLs are probed as images only: mapped and checked, their code never run.
bool is_system_candidate(const WindowsRuntimeLayout& layout, const fs::path& dir) {
  return dir == layout.system_root / "System32";
}

void probe_load(const fs::path& file, bool as_image_only) {
  const DWORD flags =
      as_image_only ? LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE : kPreloadFlags;
  // Not freed: a probe that loaded a DLL leaves it loaded, as the preload does.
  if (LoadLibraryExW(file.c_str(), nullptr, flags)) {
    logger().info("AI Engine Debug: probe_load_ok=" + text(file));
  } else {
    const DWORD code = GetLastError();
    logger().warning("AI Engine Debug: probe_load_fail=" + text(file) + " error=" +
                     system_error_text(code) + " (winerror " + std::to_string(code) + ")");
  }
}

// The file version's major and minor numbers, or nothing when the file has no version resource.
std::optional<std::pair<unsigned, unsigned>> file_version(const fs::path& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return std::nullopt;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return std::nullopt;
  }
  return std::make_pair(unsigned(HIWORD(info->dwFileVersionMS)),
                        unsigned(LOWORD(info->dwFileVersionMS)));
}

// Whether `dir` is the system folder the loader searches, which SystemRoot need not name.
bool is_real_system_dir(const fs::path& dir) {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  std::error_code ec;
  return fs::equivalent(dir, fs::path(std::wstring(buffer, n)), ec);
}

// A file in place is not yet a runtime that loads: wine with its own DLL switched off, or a
// damaged file, leaves ONNX Runtime just as unable to start. A DLL of the package's folders is
// loaded by its full path; one of the real System32 by its name from there. One in another folder
// that SystemRoot names is judged by its file alone: its code is never run, and the loader would
// not take it from there either. Not freed: ONNX Runtime loads the same DLL next.
bool loads(const fs::path& file, bool from_system) {
  if (from_system && !is_real_system_dir(file.parent_path())) return true;
  const HMODULE module =
      from_system ? LoadLibraryExW(file.filename().c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                  : LoadLibraryExW(file.c_str(), nullptr, kPreloadFlags);
  if (module) return true;
  const DWORD code = GetLastError();
  logger().warning("AI Engine Debug: vc_runtime_load_fail=" + text(file) + " error=" +
                   system_error_text(code) + " (winerror " + std::to_string(code) + ")");
  return false;
}

}  // namespace

WindowsRuntimeLayout current_windows_runtime_layout() {
  WindowsRuntimeLayout layout;
  layout.executable = running_executable();
  layout.resource_base = resource_base_dir();
  const fs::path root = environment_path("SystemRoot");
  layout.system_root = root.empty() ? fs::path(L"C:\\Windows") : root;
  return layout;
}

std::vector<fs::path> windows_runtime_dirs(const WindowsRuntimeLayout& layout) {
  return {layout.resource_base / "onnxruntime" / "capi",
          layout.executable.parent_path() / "_internal" / "onnxruntime" / "capi"};
}

std::vector<fs::path> windows_diagnostic_dirs(const WindowsRuntimeLayout& layout) {
  std::vector<fs::path> dirs = windows_runtime_dirs(layout);
  dirs.push_back(layout.executable.parent_path() / "_internal");
  dirs.push_back(layout.system_root / "System32");
  return dirs;
}

void prepare_windows_dll_path(const WindowsRuntimeLayout& layout) {
  for (const fs::path& dir : windows_runtime_dirs(layout)) {
    if (!is_dir(dir)) continue;
    DWORD error = 0;
    if (void* cookie = add_dll_directory(dir, error)) {
      dir_handles().push_back(cookie);
      logger().info("AI Engine: Added DLL search path " + text(dir));
    } else {
      logger().warning("AI Engine: Failed to add DLL path " + text(dir) + " - " +
                       system_error_text(error) + " (winerror " + std::to_string(error) + ")");
    }
  }
}

void preload_windows_onnx_dlls(const WindowsRuntimeLayout& layout) {
  for (const fs::path& dir : windows_runtime_dirs(layout)) {
    if (!is_dir(dir)) continue;
    for (const wchar_t* name : kPreloadFiles) {
      const fs::path file = dir / name;
      if (!entry_exists(file)) continue;
      if (HMODULE module = LoadLibraryExW(file.c_str(), nullptr, kPreloadFlags)) {
        module_handles().push_back(module);
        logger().info("AI Engine Debug: preload_ok=" + text(file));
      } else {
        const DWORD code = GetLastError();
        logger().warning("AI Engine Debug: preload_fail=" + text(file) + " winerror=" +
                         std::to_string(code) + " message=" + system_error_text(code));
      }
    }
  }
}

void debug_log_runtime_context(const WindowsRuntimeLayout& layout) {
  logger().info("AI Engine Debug: executable=" + text(layout.executable));
  logger().info("AI Engine Debug: resource_base_dir=" + text(layout.resource_base));
  const std::vector<fs::path> candidates = windows_diagnostic_dirs(layout);
  for (const fs::path& dir : candidates) {
    logger().info("AI Engine Debug: candidate_dir=" + text(dir) +
                  " exists=" + (is_dir(dir) ? "True" : "False"));
  }
  for (const fs::path& dir : candidates) {
    if (!is_dir(dir)) continue;
    for (const wchar_t* name : kProbeFiles) {
      const fs::path file = dir / name;
      if (!entry_exists(file)) continue;
      logger().info("AI Engine Debug: found_file=" + text(file));
      probe_load(file, is_system_candidate(layout, dir));
    }
  }
}

bool load_onnxruntime_fallback(const WindowsRuntimeLayout& layout) {
  for (const fs::path& dir : windows_runtime_dirs(layout)) {
    const fs::path file = dir / "onnxruntime.dll";
    if (!entry_exists(file)) continue;
    for (const fs::path& search_dir : {dir, dir.parent_path()}) {
      DWORD ignored = 0;
      if (!is_dir(search_dir)) continue;
      if (void* cookie = add_dll_directory(search_dir, ignored)) dir_handles().push_back(cookie);
    }
    HMODULE library = LoadLibraryExW(file.c_str(), nullptr, kPreloadFlags);
    if (!library) {
      const DWORD code = GetLastError();
      // A file that is no DLL for this machine is passed over, as if it were not there.
      if (code == ERROR_BAD_EXE_FORMAT) continue;
      logger().warning("AI Engine: Failed ONNX fallback load from " + text(file) + " - " +
                       system_error_text(code) + " (winerror " + std::to_string(code) + ")");
      continue;
    }
    try {
      bind_onnx_runtime_library(library, file);
      logger().info("AI Engine: Loaded ONNX fallback module from " + text(file));
      return true;
    } catch (const std::exception& e) {
      logger().warning("AI Engine: Failed ONNX fallback load from " + text(file) + " - " +
                       e.what());
    }
  }
  return false;
}

std::vector<std::string> missing_vc_runtime(const WindowsRuntimeLayout& layout) {
  std::vector<fs::path> dirs = windows_runtime_dirs(layout);
  dirs.push_back(layout.system_root / "System32");
  std::vector<std::string> missing;
  for (const wchar_t* name : kVcRuntimeFiles) {
    const std::string name_text = utf8_from_wide(name);
    fs::path found;
    for (const fs::path& dir : dirs) {
      if (entry_exists(dir / name)) {
        found = dir / name;
        break;
      }
    }
    if (found.empty() || !loads(found, is_system_candidate(layout, found.parent_path()))) {
      missing.push_back(name_text);
      continue;
    }
    // A file without a version resource is taken as it is: only a known old version is refused.
    const auto version = file_version(found);
    if (version && (version->first < kVcRuntimeMajor ||
                    (version->first == kVcRuntimeMajor && version->second < kVcRuntimeMinor))) {
      missing.push_back(name_text + " " + std::to_string(version->first) + "." +
                        std::to_string(version->second));
    }
  }
  return missing;
}

std::vector<std::string> _missing_vc_runtime() {
  // Settled once: the start-up and the home page ask, and the loads are logged once.
  static const std::vector<std::string> missing =
      is_packaged_build() ? missing_vc_runtime(current_windows_runtime_layout())
                          : std::vector<std::string>{};
  return missing;
}

void _prepare_windows_dll_path() {
  if (is_packaged_build()) prepare_windows_dll_path(current_windows_runtime_layout());
}
void _preload_windows_onnx_dlls() {
  if (is_packaged_build()) preload_windows_onnx_dlls(current_windows_runtime_layout());
}
void _debug_log_runtime_context() {
  if (is_packaged_build()) debug_log_runtime_context(current_windows_runtime_layout());
}
bool _load_onnxruntime_fallback() {
  return is_packaged_build() && load_onnxruntime_fallback(current_windows_runtime_layout());
}

const std::vector<void*>& _dll_dir_handles() { return dir_handles(); }
const std::vector<void*>& _dll_module_handles() { return module_handles(); }

}  // namespace velmora
