// SPDX-License-Identifier: AGPL-3.0-or-later
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>

#include "arguments.h"
#include "common/windows_text.h"

namespace velmora::cli {

// Reads the arguments from the process's UTF-16 command line, falling back to argv when that
// cannot be split, and switches a console to UTF-8, keeping the old code page for an exit handler.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
  // One block holds the array and its strings, so it is freed once, after the copying.
  LocalFree(wide);
  return args;
}

namespace {

UINT g_previous_output_cp = 0;

void restore_console_output() {
  if (g_previous_output_cp) SetConsoleOutputCP(g_previous_output_cp);
}

bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void prepare_console_output() {
  if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
  const UINT previous = GetConsoleOutputCP();
  // The exit handler is registered only after a successful switch.
  if (previous == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  g_previous_output_cp = previous;
  std::atexit(restore_console_output);
}

}  // namespace velmora::cli
