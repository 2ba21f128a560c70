// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "redaction/file_summary.h"

namespace velmora::cli {

// The summaries of a run as JSON, for scripts: {"files": [{"input", "output", "counts",
// "warnings"}, ...]} in the order processed; "counts" holds every kind, zeros included, in the
// order of report; paths are UTF-8 text. Indented by two spaces, non-ASCII written as itself.
std::string summaries_to_json(const std::vector<FileSummary>& summaries);

}  // namespace velmora::cli
