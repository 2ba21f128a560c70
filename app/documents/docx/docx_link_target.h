// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// `text` with each "%XX" escape decoded to its byte.
std::string percent_decoded(std::string_view text);

// The target of a hyperlink (a URI or IRI reference, such as "mailto:zhang@example.com") with
// what follows its scheme masked by `mask`, read both as written and with its escapes decoded,
// and written back as a valid URI: characters a URI cannot hold are percent-encoded. None when
// masking changes nothing. Passes on what `mask` throws.
std::optional<std::string> mask_link_target(
    std::string_view target, const std::function<std::u32string(std::u32string)>& mask);

}  // namespace velmora
