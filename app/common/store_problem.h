// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// A store (the word table or the user whitelist) whose file could not be read when it was loaded:
// it is in use empty until the next save. Says which file, where its damaged copy was kept, and
// why it could not be read (an English sentence for the log).
struct StoreProblem {
  std::filesystem::path file;        // "…/sensitive_words.json" or "…/whitelist.json"
  std::filesystem::path kept_aside;  // the copy of the damaged file; empty when none was made
  std::string reason;
};

}  // namespace velmora
