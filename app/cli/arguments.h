#pragma once

#include <string>
#include <vector>

namespace velmora::cli {

// The command-line arguments after the program name, as UTF-8. On Windows they are taken from the
// UTF-16 command line, since `argv` holds them in the ANSI code page, which may lack their
// characters (a Chinese file name becomes question marks).
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace velmora::cli
