// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>
#include <vector>

#include "common/store_problem.h"

namespace velmora::gui {

// Whether the problem is the user whitelist's (otherwise it is the word table's).
bool is_whitelist_problem(const StoreProblem& problem);

// The window's sentences for a store that could not be read at start: which list, that it was
// loaded empty, where the damaged file was kept, and what to do. The English reason stays in the
// log.
QString store_problem_text(const StoreProblem& problem);

// The sentences of every problem, one paragraph each; empty when there is none.
QString store_problems_text(const std::vector<StoreProblem>& problems);

}  // namespace velmora::gui
