// SPDX-License-Identifier: AGPL-3.0-or-later
#include "summary_json.h"

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace velmora::cli {

std::string summaries_to_json(const std::vector<FileSummary>& summaries) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const FileSummary& summary : summaries) {
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    for (const auto& [kind, n] : summary.counts.entries()) counts[kind] = n;
    nlohmann::ordered_json file;
    file["input"] = path_text(summary.input);
    file["output"] = path_text(summary.output);
    file["counts"] = std::move(counts);
    file["warnings"] = summary.warnings;
    files.push_back(std::move(file));
  }
  nlohmann::ordered_json root;
  root["files"] = std::move(files);
  // A path that is not valid UTF-8 (a POSIX file name is any bytes) is written with U+FFFD rather
  // than failing the whole summary.
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace velmora::cli
