// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "redaction/mask_counts.h"

namespace velmora {

// What processing one file did: where it read and wrote, how much each kind of masking replaced,
// and warnings about what may have been left unmasked. Never holds the document's text.
struct FileSummary {
  std::filesystem::path input;
  std::filesystem::path output;
  MaskCounts counts;
  std::vector<std::string> warnings;
};

}  // namespace velmora
