// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <memory>

#include "common/word_map.h"
#include "whitelist/whitelist_manager.h"

namespace velmora {

// The user's tables as a run found them when it started: every piece of text of the run is masked
// with these, whatever is saved or edited meanwhile (edits apply to the next run). Cheap to copy.
struct RunSnapshot {
  std::shared_ptr<const WordMap> words;
  WhitelistSnapshot whitelist;
};

}  // namespace velmora
