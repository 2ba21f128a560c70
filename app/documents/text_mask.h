#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// The masking a document is written with: one piece of text in, its masked form out. It may throw;
// the document then fails as a whole.
using TextMask = std::function<std::u32string(std::u32string_view)>;

}  // namespace velmora
