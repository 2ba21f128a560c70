// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <pugixml.hpp>

#include <functional>
#include <string_view>
#include <vector>

namespace velmora {

// Gives every bookmark of a document whose name `to_hide` says carries something to hide a
// neutral name ("书签1"; "_书签1" for a hidden one, whose name starts with "_"), and
// follows the rename in every reference to it, so cross-references keep working: the bookmark
// arguments of field instructions (REF, PAGEREF, NOTEREF, HYPERLINK \l, a bare bookmark field and
// any other, split over runs or not, and w:fldSimple) and the anchors of hyperlinks. Word compares
// bookmark names without regard to letter case, and so does this. `roots`: the root elements of
// the parts that share the document's bookmarks (the main part, headers, footers, notes,
// comments). A REF, PAGEREF or NOTEREF field that names a bookmark the document does not have
// (it shows an error either way) is renamed in the same way when its name holds something to
// hide. Returns, for each root, whether its part changed. Passes on what `to_hide` throws.
std::vector<bool> rename_bookmarks(const std::vector<pugi::xml_node>& roots,
                                   const std::function<bool(std::u32string_view)>& to_hide);

}  // namespace velmora
