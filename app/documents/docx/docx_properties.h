// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "documents/text_mask.h"

namespace velmora {

// The three kinds of document-properties part a package may carry (found through the package's
// relationships, usually docProps/core.xml, docProps/app.xml and docProps/custom.xml).
enum class PropertiesKind { kCore, kExtended, kCustom };

struct MaskedProperties {
  std::string xml;          // the part as it was when nothing changed, else rewritten
  std::size_t changed = 0;  // how many values the masking changed
};

// Puts the text values of a properties part that can name or reach a person through `mask`:
// the creator, last editor, title, subject, description, keywords, category and content status
// of the core properties; the company, manager, template, titles of parts, heading pairs and link
// list (HLinks) of the extended properties; every text value of the custom properties.
// Everything else in the part is kept as it was. Throws std::runtime_error naming `part_name` when
// the part is not well-formed XML or declares a document type, and whatever `mask` throws.
MaskedProperties mask_properties(PropertiesKind kind, std::string_view part_name,
                                 std::string_view xml, const TextMask& mask);

// A masking told which property (by its element's local name: "creator", "Company", "lpwstr")
// each value belongs to.
using PropertyMask = std::function<std::u32string(std::string_view, std::u32string_view)>;

// The same with a masking told the property of each value.
MaskedProperties mask_properties(PropertiesKind kind, std::string_view part_name,
                                 std::string_view xml, const PropertyMask& mask);

}  // namespace velmora
