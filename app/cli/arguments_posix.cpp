// SPDX-License-Identifier: AGPL-3.0-or-later
#include "arguments.h"

namespace velmora::cli {

// Copies argv without the program name; an argc of 0 gives an empty list.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_console_output() {}

}  // namespace velmora::cli
