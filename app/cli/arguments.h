// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace velmora::cli {

// The command-line arguments after the program name, as UTF-8. On Windows they are taken from the
// UTF-16 command line, since `argv` holds them in the ANSI code page, which may lack their
// characters (a Chinese file name becomes question marks).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Makes a console that standard output or standard error write to show the program's UTF-8 text.
// On Windows a console shows bytes in its output code page (936 on a Chinese system), so it is
// switched to UTF-8 for the program's lifetime and switched back at exit; pipes and files get
// UTF-8 as they always do. Does nothing elsewhere.
void prepare_console_output();

}  // namespace velmora::cli
