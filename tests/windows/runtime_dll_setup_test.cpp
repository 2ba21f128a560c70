// SPDX-License-Identifier: AGPL-3.0-or-later
// The packaged Windows build's runtime-folder handling, with small fake DLLs in a temporary package
// layout. Runs under wine or on Windows.
//
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/log_capture.h"
#include "ai/onnx_runtime.h"
#include "ai/runtime_dll_setup.h"
#include "common/directories.h"
#include "common/error.h"
#include "support/test_support.h"
#include "windows/support/fake_dlls.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A package folder: resources and the executable in `root`, nothing else until a test adds it.
struct Package {
  // make_temp_dir adds a running number to the name, so two packages built with the same name
  // still get separate, empty folders.
  fs::path root;
  // Handed to the functions under test in place of the real process layout. A test may change a
  // field first, as long as it does so before the call that reads it.
  WindowsRuntimeLayout layout;

  // The executable and the resource base share one folder, so the two runtime directories below
  // come out different. NoWindows is a path that is not created here: its System32 stays absent
  // until a test installs something there, which keeps the machine's own DLLs out of the results.
  explicit Package(std::string_view name) : root(test::make_temp_dir(name)) {
    layout.executable = root / "velmora.exe";
    layout.resource_base = root;
    layout.system_root = root / "NoWindows";
  }
  // The runtime directory found from the resource base. A test that moves layout.resource_base
  // moves that lookup, but not the path returned here, which is always built from root.
  fs::path runtime_dir() const { return root / "onnxruntime" / "capi"; }
  // The runtime directory found from the executable's folder. It comes after runtime_dir() in the
  // expected log lines.
  fs::path internal_runtime_dir() const { return root / "_internal" / "onnxruntime" / "capi"; }
};

// The temporary home has non-ASCII characters in its name, so expected log lines are built with
// path_text instead of a narrow conversion that depends on the code page.
std::string t(const fs::path& p) { return path_text(p); }

// The tests share one process, and with it the log capture and the lists of directory and module
// handles. The capture is emptied before each test; the handle lists are not, so tests note their
// sizes first and check the growth, not an absolute count.
class RuntimeDllSetup : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
  static std::vector<std::string> lines() { return LogCapture::instance().engine_lines(); }
};

TEST_F(RuntimeDllSetup, DevelopmentRunChangesNothingAndLogsNothing) {
  // The test program's folder has no "resources": it is not a packaged build.
  ASSERT_FALSE(is_packaged_build());
  // Sizes taken before the calls, since tests run earlier in this process may already have added
  // handles.
  const auto dirs = _dll_dir_handles().size();
  const auto modules = _dll_module_handles().size();
  _prepare_windows_dll_path();
  _preload_windows_onnx_dlls();
  _debug_log_runtime_context();
  // False here means that nothing was tried: the empty log below shows that no load was attempted
  // and reported as failed.
  EXPECT_FALSE(_load_onnxruntime_fallback());
  EXPECT_THAT(lines(), IsEmpty());
  EXPECT_EQ(_dll_dir_handles().size(), dirs);
  EXPECT_EQ(_dll_module_handles().size(), modules);
}

// Absent directories are passed over in silence by the three working steps; the diagnostic step
// alone reports them, with exists=False.
TEST_F(RuntimeDllSetup, NeitherRuntimeDirectoryExists) {
  Package package("none");
  const auto dirs = _dll_dir_handles().size();
  const auto modules = _dll_module_handles().size();
  prepare_windows_dll_path(package.layout);
  preload_windows_onnx_dlls(package.layout);
  EXPECT_FALSE(load_onnxruntime_fallback(package.layout));
  EXPECT_THAT(lines(), IsEmpty());

  // Called after the check for an empty log, because the capture keeps adding up within a test and
  // these lines would hide an unwanted one from the calls above.
  debug_log_runtime_context(package.layout);
  EXPECT_THAT(
      lines(),
      ElementsAre(
          "INFO AI Engine Debug: executable=" + t(package.layout.executable),
          "INFO AI Engine Debug: resource_base_dir=" + t(package.root),
          "INFO AI Engine Debug: candidate_dir=" + t(package.runtime_dir()) + " exists=False",
          "INFO AI Engine Debug: candidate_dir=" + t(package.internal_runtime_dir()) +
              " exists=False",
          "INFO AI Engine Debug: candidate_dir=" + t(package.root / "_internal") + " exists=False",
          "INFO AI Engine Debug: candidate_dir=" + t(package.layout.system_root / "System32") +
              " exists=False"));
  // Checked after the diagnostics too, so these counts also show that reporting on the folders
  // adds no handle.
  EXPECT_EQ(_dll_dir_handles().size(), dirs);
  EXPECT_EQ(_dll_module_handles().size(), modules);
}

TEST_F(RuntimeDllSetup, PreloadWhoseDependencyIsMissingWarnsWithCodeAndGoesOn) {
  Package package("missing-dependency");
  // Dependency 1 is not installed anywhere, so this file exists but its import cannot be resolved.
  // The load then fails with 126 although the named DLL itself is there.
  fake_dll::install(fake_dll::dependent(1),
                    package.runtime_dir() / "onnxruntime_providers_shared.dll");
  // This one has no such import. It is expected after the failure, which shows that one bad DLL
  // does not end the preload.
  fake_dll::install(fake_dll::kLibrary, package.runtime_dir() / "onnxruntime.dll");
  const auto modules = _dll_module_handles().size();
  preload_windows_onnx_dlls(package.layout);

  const std::vector<std::string> got = lines();
  // An assertion that stops the test, because the lines below index got[0] and got[1].
  ASSERT_EQ(got.size(), 2u);
  const std::string failed = t(package.runtime_dir() / "onnxruntime_providers_shared.dll");
  EXPECT_THAT(got[0], StartsWith("WARNING AI Engine Debug: preload_fail=" + failed +
                                 " winerror=126 message="));
  // The system's own text for the code, whatever its wording, trimmed of the line break it ends in.
  const std::string message = got[0].substr(got[0].find(" message=") + 9);
  EXPECT_FALSE(message.empty());
  EXPECT_NE(message.back(), '\n');
  EXPECT_NE(message.back(), '\r');
  EXPECT_NE(message.back(), ' ');
  EXPECT_EQ(got[1],
            "INFO AI Engine Debug: preload_ok=" + t(package.runtime_dir() / "onnxruntime.dll"));
  // Two files were tried and one loaded: the failed load must leave no entry in the handle list.
  EXPECT_EQ(_dll_module_handles().size(), modules + 1);
}

TEST_F(RuntimeDllSetup, DependencyBesideThePreloadedDllIsFound) {
  Package package("dependency-beside");
  fake_dll::install(fake_dll::dependent(2),
                    package.runtime_dir() / "onnxruntime_providers_shared.dll");
  // The copy keeps the dependency's own file name, because the import in the dependent DLL asks
  // for it by that name.
  fake_dll::install(fake_dll::dependency(2), package.runtime_dir() / fake_dll::dependency(2));
  preload_windows_onnx_dlls(package.layout);
  // One line, not two: the dependency is brought in by the loader as an import and is not itself a
  // file that the preload names.
  EXPECT_THAT(lines(), ElementsAre("INFO AI Engine Debug: preload_ok=" +
                                   t(package.runtime_dir() / "onnxruntime_providers_shared.dll")));
}

// The absent providers DLL and the absent first runtime directory produce neither a warning nor a
// handle.
TEST_F(RuntimeDllSetup, OnlyOnnxruntimeDllIsPreloadedWhenItIsAlone) {
  Package package("alone");
  fake_dll::install(fake_dll::kLibrary, package.internal_runtime_dir() / "onnxruntime.dll");
  const auto modules = _dll_module_handles().size();
  preload_windows_onnx_dlls(package.layout);
  EXPECT_THAT(lines(), ElementsAre("INFO AI Engine Debug: preload_ok=" +
                                   t(package.internal_runtime_dir() / "onnxruntime.dll")));
  EXPECT_EQ(_dll_module_handles().size(), modules + 1);
}

TEST_F(RuntimeDllSetup, BothRuntimeDirectoriesNamingOneFolderAddAndLoadTwice) {
  Package package("same");
  // The resource base is <exe dir>\_internal, so both runtime directories are one folder.
  package.layout.resource_base = package.root / "_internal";
  const fs::path dir = package.internal_runtime_dir();
  fake_dll::install(fake_dll::kLibrary, dir / "onnxruntime_providers_shared.dll");
  fake_dll::install(fake_dll::kLibrary, dir / "onnxruntime.dll");
  // Expected growth: one folder seen twice gives 2 directory handles, and 2 DLLs loaded in each of
  // the 2 passes give 4 module handles. Repeats are not merged.
  const auto dirs = _dll_dir_handles().size();
  const auto modules = _dll_module_handles().size();

  prepare_windows_dll_path(package.layout);
  preload_windows_onnx_dlls(package.layout);
  const std::string added = "INFO AI Engine: Added DLL search path " + t(dir);
  const std::string providers =
      "INFO AI Engine Debug: preload_ok=" + t(dir / "onnxruntime_providers_shared.dll");
  const std::string runtime = "INFO AI Engine Debug: preload_ok=" + t(dir / "onnxruntime.dll");
  // Both folder additions come first, from the prepare step. The preload then finishes one
  // directory before the next, with the providers DLL ahead of onnxruntime.dll in each.
  EXPECT_THAT(lines(), ElementsAre(added, added, providers, runtime, providers, runtime));
  EXPECT_EQ(_dll_dir_handles().size(), dirs + 2);
  EXPECT_EQ(_dll_module_handles().size(), modules + 4);
}

TEST_F(RuntimeDllSetup, AddedFolderLetsADependencyLoad) {
  Package package("added-folder");
  // The dependency sits in the runtime directory; the DLL that needs it elsewhere. Loading it
  // with the preload's flags finds the dependency only through the added folder.
  fake_dll::install(fake_dll::dependency(3), package.runtime_dir() / fake_dll::dependency(3));
  const fs::path elsewhere = package.root / "elsewhere" / "needs_dependency.dll";
  fake_dll::install(fake_dll::dependent(3), elsewhere);
  // This must fail first, or the success at the end would prove nothing about the added folder. It
  // has to stop the test, and the same flags are used in both calls so that the folder is the one
  // difference.
  ASSERT_EQ(LoadLibraryExW(elsewhere.c_str(), nullptr, 0x1500), nullptr);
  prepare_windows_dll_path(package.layout);
  EXPECT_THAT(lines(),
              ElementsAre("INFO AI Engine: Added DLL search path " + t(package.runtime_dir())));
  // The module is not released, so pair 3 stays loaded for the rest of the process. Another test
  // needing an unresolved import has to use a different number.
  EXPECT_NE(LoadLibraryExW(elsewhere.c_str(), nullptr, 0x1500), nullptr);
}

TEST_F(RuntimeDllSetup, DiagnosticProbesReportOnnxruntimeFirstAndLoadPackageDlls) {
  Package package("probe");
  fake_dll::install(fake_dll::kLibrary, package.runtime_dir() / "onnxruntime_providers_shared.dll");
  fake_dll::install(fake_dll::kLibrary, package.runtime_dir() / "onnxruntime.dll");
  // Plain text under a DLL's name: the file is found, but the loader rejects it, which gives a
  // found_file line followed by a warning.
  test::write_bytes(package.runtime_dir() / "msvcp140.dll", "not a DLL");
  debug_log_runtime_context(package.layout);

  std::vector<std::string> probes;
  // Drops the lines about the layout and the candidate folders, leaving those about files. With 3
  // files and 2 lines for each, 6 remain.
  for (const std::string& line : lines()) {
    if (line.find("candidate_dir=") == std::string::npos &&
        line.find("executable=") == std::string::npos &&
        line.find("resource_base_dir=") == std::string::npos) {
      probes.push_back(line);
    }
  }
  const fs::path dir = package.runtime_dir();
  ASSERT_EQ(probes.size(), 6u);
  // The order is the probe's own and not alphabetical: msvcp140.dll would sort before both runtime
  // DLLs but is reported last.
  EXPECT_EQ(probes[0], "INFO AI Engine Debug: found_file=" + t(dir / "onnxruntime.dll"));
  EXPECT_EQ(probes[1], "INFO AI Engine Debug: probe_load_ok=" + t(dir / "onnxruntime.dll"));
  EXPECT_EQ(probes[2],
            "INFO AI Engine Debug: found_file=" + t(dir / "onnxruntime_providers_shared.dll"));
  EXPECT_EQ(probes[3],
            "INFO AI Engine Debug: probe_load_ok=" + t(dir / "onnxruntime_providers_shared.dll"));
  EXPECT_EQ(probes[4], "INFO AI Engine Debug: found_file=" + t(dir / "msvcp140.dll"));
  // Matched by its start, because the text after error= is not fixed by this test.
  EXPECT_THAT(probes[5], StartsWith("WARNING AI Engine Debug: probe_load_fail=" +
                                    t(dir / "msvcp140.dll") + " error="));
  // Looks in the full log again, since the filter above removed the candidate_dir lines.
  EXPECT_THAT(lines(), ::testing::Contains("INFO AI Engine Debug: candidate_dir=" + t(dir) +
                                           " exists=True"));
}

TEST_F(RuntimeDllSetup, SystemFolderNamedByTheEnvironmentIsProbedAsImagesOnly) {
  Package package("system-root");
  // A DLL whose dependency is nowhere: a real load fails, an image-only probe maps it fine and runs
  // none of its code.
  const fs::path system32 = package.layout.system_root / "System32";
  // Dependency 4 is installed nowhere. If this folder were probed with an ordinary load, the
  // result would be a failure line like the one in the preload test, so probe_load_ok below tells
  // the two kinds of probe apart.
  fake_dll::install(fake_dll::dependent(4), system32 / "vcruntime140.dll");
  debug_log_runtime_context(package.layout);
  EXPECT_THAT(lines(), ::testing::Contains("INFO AI Engine Debug: candidate_dir=" + t(system32) +
                                           " exists=True"));
  EXPECT_THAT(lines(), ::testing::Contains("INFO AI Engine Debug: probe_load_ok=" +
                                           t(system32 / "vcruntime140.dll")));
}

TEST_F(RuntimeDllSetup, UnsetSystemRootMeansCWindows) {
  // Copied into a path at once, because the pointer from _wgetenv may not outlive a change to the
  // environment. An unset variable gives an empty path.
  const fs::path saved = [] {
    const wchar_t* v = _wgetenv(L"SystemRoot");
    return v ? fs::path(v) : fs::path();
  }();
  _wputenv_s(L"SystemRoot", L"");
  const WindowsRuntimeLayout layout = current_windows_runtime_layout();
  // Put back as soon as the layout has been read, so the checks and later tests run with the
  // original environment.
  _wputenv_s(L"SystemRoot", saved.c_str());
  EXPECT_EQ(layout.system_root, fs::path(L"C:\\Windows"));
  // System32 is the last of the diagnostic folders, which is why back() is the one to look at.
  EXPECT_EQ(t(windows_diagnostic_dirs(layout).back()), "C:\\Windows\\System32");

  const WindowsRuntimeLayout with_root = current_windows_runtime_layout();
  // With no SystemRoot at the start there is no value to compare with, so this half of the check
  // is left out.
  if (!saved.empty()) {
    EXPECT_EQ(with_root.system_root, saved);
  }
}

TEST_F(RuntimeDllSetup, FallbackPassesOverFilesThatAreNoDllAndWarnsOnAnOldRuntime) {
  Package package("fallback-fails");
  // Passed over without a log line: the list expected below has a single entry, for the second
  // directory.
  test::write_bytes(package.runtime_dir() / "onnxruntime.dll", "not a DLL at all");
  // This one loads and has the expected export but offers no API table, so it gets past loading
  // and fails at binding, which is what the warning reports.
  fake_dll::install(fake_dll::kOldRuntime, package.internal_runtime_dir() / "onnxruntime.dll");
  const auto dirs = _dll_dir_handles().size();

  EXPECT_FALSE(load_onnxruntime_fallback(package.layout));
  const std::string old = t(package.internal_runtime_dir() / "onnxruntime.dll");
  EXPECT_THAT(lines(), ElementsAre(StartsWith("WARNING AI Engine: Failed ONNX fallback load from " +
                                              old + " - ")));
  EXPECT_THAT(lines()[0], HasSubstr("does not offer API version"));
  // Each directory that held the file was added, with its parent "onnxruntime".
  EXPECT_EQ(_dll_dir_handles().size(), dirs + 4);
  // Binding happens once per process, so a failed attempt must leave the runtime unbound. The
  // successful case would change that for the tests after it and is kept in another program.
  EXPECT_FALSE(onnx_runtime_bound());
}

// Files in the real System32 that do not load count as missing, as on a Windows where they are
// broken: there wine keeps placeholders for its own copies, which this test's environment turns
// off (native DLLs only). Before the tests that load fakes of the same names: a loaded module
// would be found by its name.
TEST_F(RuntimeDllSetup, VisualCppRuntimeInSystem32ThatDoesNotLoadIsMissing) {
  // The package holds no runtime DLLs of its own, so the answer depends on the real System32 set
  // below.
  Package package("vcrt-real");
  wchar_t windows[MAX_PATH];
  // On success the result is the length without the terminating null, which is the count the
  // wstring below needs; 0 means failure.
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  ASSERT_GT(n, 0u);
  package.layout.system_root = fs::path(std::wstring(windows, n));
  // The file has to exist, or its place in the missing list would show mere absence instead of a
  // failed load.
  ASSERT_TRUE(fs::exists(package.layout.system_root / "System32" / "msvcp140.dll"));
  EXPECT_EQ(missing_vc_runtime(package.layout),
            (std::vector<std::string>{"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll",
                                      "msvcp140_1.dll"}));
}

// Which of the four Visual C++ runtime DLLs a package lacks, by where they are and what version
// they say they are: a DLL without a version resource counts as present.
TEST_F(RuntimeDllSetup, VisualCppRuntimeIsMissingWhenAbsentOrOlderThan1440) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // (fake, path under the package)
    // Expected result in the function's own order: the bare name for an absent DLL, the name with
    // its version for one that is too old, as in "msvcp140.dll 14.29".
    std::vector<std::string> missing;
  };
  const std::vector<std::string> all = {"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll",
                                        "msvcp140_1.dll"};
  // Puts one fake under all four runtime names in a folder given relative to the package root.
  auto in = [](const char* fake, const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name :
         {"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll", "msvcp140_1.dll"}) {
      files.emplace_back(fake, dir + "/" + name);
    }
    return files;
  };
  // Works on its own copy of the list and matches the end of the path. Taking out "msvcp140_1.dll"
  // leaves three entries, as neither "msvcp140.dll" nor "vcruntime140_1.dll" ends that way.
  auto without = [](std::vector<std::pair<std::string, std::string>> files, const char* name) {
    std::erase_if(files, [&](const auto& f) { return f.second.ends_with(name); });
    return files;
  };
  // The version fakes sit on both sides of the limit: 14.40 itself is accepted, 14.29 is not.
  // Files beside the runtime count as well as those in System32.
  const std::vector<Case> cases = {
      {"none anywhere", {}, all},
      {"all in System32, current", in(fake_dll::kVersion1440, "NoWindows/System32"), {}},
      {"all beside the runtime", in(fake_dll::kVersion1440, "onnxruntime/capi"), {}},
      {"no version resource", in(fake_dll::kLibrary, "NoWindows/System32"), {}},
      {"msvcp140_1.dll alone missing",
       without(in(fake_dll::kVersion1440, "NoWindows/System32"), "msvcp140_1.dll"),
       {"msvcp140_1.dll"}},
      {"all older than 14.40",
       in(fake_dll::kVersion1429, "NoWindows/System32"),
       {"vcruntime140.dll 14.29", "vcruntime140_1.dll 14.29", "msvcp140.dll 14.29",
        "msvcp140_1.dll 14.29"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so DLLs installed for one case cannot satisfy the next.
    Package package("vcrt");
    for (const auto& [fake, where] : c.files) fake_dll::install(fake, package.root / where);
    EXPECT_EQ(missing_vc_runtime(package.layout), c.missing);
  }
}

}  // namespace
}  // namespace velmora
