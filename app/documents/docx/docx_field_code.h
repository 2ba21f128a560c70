// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <string_view>

#include "documents/text_mask.h"

namespace velmora {

// The masking of a field code (" HYPERLINK "mailto:a@b.cn" \o "tip" ", " PAGE \* MERGEFORMAT ")
// with each of its arguments, quoted or bare, passed through `mask` on its own; its spans are
// offsets into the code. The field's type, its switches and the format after \*, \@ and \# are
// left as they are: they are the field's syntax, and rules written for text would take some of
// them for data ("MERGEFORMAT" reads as a passport number). `starts_with_type`: the code begins
// with the field's type; false for the rest of a code begun in an earlier paragraph. The name a
// REF, PAGEREF, NOTEREF, DOCPROPERTY, DOCVARIABLE, MERGEFIELD, SEQ, STYLEREF or LISTNUM field
// takes as its first argument (before any switch) is left alone too: it says what the field
// refers to, and a masked name refers to nothing; the text values of their switches are masked
// as usual. Passes on what `mask` throws.
MaskedText mask_field_code(std::u32string_view code, bool starts_with_type, const SpanMask& mask);

}  // namespace velmora
