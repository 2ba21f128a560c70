// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/docx/docx_package.h"

namespace velmora {

// Masks the text of `html` between its tags (what a reader shows) with `mask`, piece by piece;
// tags, comments, style sheets, scripts and character references are left as they are.
std::string mask_html_text(std::string_view html,
                           const std::function<std::u32string(std::u32string_view)>& mask);

// Thorough mode for the parts of a package that cannot be masked in place: embedded objects and
// packages, ActiveX controls, macros and alternative-format chunks (`embedded`, entry names).
// A chunk of HTML or plain text in UTF-8 has its text masked; every other part is left out of the
// copy with its relationships, its content type and the markup that points to it, so the package
// stays whole. An object that Word shows by a cached picture keeps that picture in its place.
// `current` gives a part's bytes as they stand (the passes before may have rewritten it); the
// rewritten parts go into `replacements`, the dropped entries into `omit`. Returns what was
// removed, one line each for the summary ("the embedded object 'word/embeddings/a.xlsx' (its
// picture kept)"). Throws what `current` and `mask` throw, and std::runtime_error when a part
// that has to be rewritten is not well-formed XML.
std::vector<std::string> clear_embedded_parts(
    const DocxPackage& package, const std::vector<std::string>& embedded,
    const std::function<std::string(const std::string&)>& current,
    const std::function<std::u32string(std::u32string_view)>& mask, DocxReplacements& replacements,
    DocxOmissions& omit);

}  // namespace velmora
