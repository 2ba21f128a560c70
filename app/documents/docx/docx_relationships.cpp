// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_relationships.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "documents/docx/docx_link_target.h"

namespace velmora {
namespace {

// Walks the direct children of one parsed relationship part for each lookup, in document order,
// without an index. Internal targets are resolved against the folder of the source part, so that
// callers get names counted from the package root, while external ones are handed out as written.
// Removing and retargeting edit the tree in place and set the changed flag, which tells the owner
// whether the part has to be written back. Element names are compared without their prefix, so a
// part that binds its namespace to a prefix reads the same.
std::string_view local_name(pugi::xml_node node) {
  const std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A relationship without TargetMode yields an empty string here and so counts as internal.
bool is_external(pugi::xml_node relationship) {
  return std::string_view(relationship.attribute("TargetMode").value()) == "External";
}

// `target` (a relative reference, or one from the package root when it starts with "/") as a
// part name relative to the folder `base`, with "." and ".." segments resolved and any query or
// fragment left out.
std::string resolve(std::string_view base, std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  std::vector<std::string_view> segments;
  // The segments are views into `base` and `target`, so nothing is copied until the result is
  // joined.
  const auto add = [&](std::string_view path) {
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      const std::string_view segment = path.substr(0, slash);
      if (segment == "..") {
        // A ".." with nothing left to drop is ignored, so the result can't climb above the package
        // root: base "word" with "../../a.xml" gives "a.xml".
        if (!segments.empty()) segments.pop_back();
      } else if (!segment.empty() && segment != ".") {
        segments.push_back(segment);
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  };
  // With base "word", "../customXml/item1.xml" pushes "word", drops it again and gives
  // "customXml/item1.xml"; "/word/a.xml" skips the base and gives "word/a.xml".
  if (!target.starts_with('/')) add(base);
  add(target);
  std::string out;
  for (const std::string_view segment : segments) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

}  // namespace

std::string DocxRelationships::part_for(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  // The folder keeps its slash so that "_rels/" can follow directly; a part at the package root
  // has an empty folder.
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

DocxRelationships::DocxRelationships(std::string xml, std::string name, std::string source_part,
                                     const std::filesystem::path& source)
    : part_(std::move(xml), std::move(name), source), source_part_(std::move(source_part)) {
  if (local_name(part_.root()) != "Relationships") part_.fail("is not a relationship part");
}

std::optional<std::string> DocxRelationships::internal_target(std::string_view type) const {
  for (pugi::xml_node r = part_.root().first_child(); r; r = r.next_sibling()) {
    // Comments and other nodes without a name fail the name test too.
    if (local_name(r) != "Relationship" || is_external(r)) continue;
    if (type != r.attribute("Type").value()) continue;
    const std::size_t slash = source_part_.rfind('/');
    const std::string_view base = slash == std::string::npos
                                      ? std::string_view{}
                                      : std::string_view(source_part_).substr(0, slash);
    return resolve(base, r.attribute("Target").value());
  }
  return std::nullopt;
}

std::vector<std::string> DocxRelationships::internal_targets(std::string_view type) const {
  std::vector<std::string> targets;
  const std::size_t slash = source_part_.rfind('/');
  const std::string_view base = slash == std::string::npos
                                    ? std::string_view{}
                                    : std::string_view(source_part_).substr(0, slash);
  for (pugi::xml_node r = part_.root().first_child(); r; r = r.next_sibling()) {
    if (local_name(r) != "Relationship" || is_external(r)) continue;
    if (type != r.attribute("Type").value()) continue;
    // Resolving comes before the duplicate test, so that "header1.xml" and "/word/header1.xml" in
    // a part under "word" count as one.
    std::string target = resolve(base, r.attribute("Target").value());
    // Sections often share a header; it is one part, masked once.
    if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
      targets.push_back(std::move(target));
    }
  }
  return targets;
}

std::vector<std::pair<std::string, std::string>> DocxRelationships::remove_targets(
    const std::set<std::string, std::less<>>& parts) {
  std::vector<std::pair<std::string, std::string>> ids;
  const std::size_t slash = source_part_.rfind('/');
  const std::string_view base = slash == std::string::npos
                                    ? std::string_view{}
                                    : std::string_view(source_part_).substr(0, slash);
  for (pugi::xml_node r = part_.root().first_child(); r;) {
    // Taken before the removal, after which `r` no longer leads to its sibling.
    const pugi::xml_node next = r.next_sibling();
    if (local_name(r) == "Relationship" && !is_external(r)) {
      const std::string target = resolve(base, r.attribute("Target").value());
      const std::string decoded = percent_decoded(target);
      // A target may be written percent-encoded while the set holds the plain name, so either
      // spelling matches. The caller gets back the one found in `parts`, with the target as
      // written preferred when both are there.
      if (parts.count(target) || parts.count(decoded)) {
        ids.emplace_back(r.attribute("Id").value(), parts.count(target) ? target : decoded);
        part_.root().remove_child(r);
        changed_ = true;
      }
    }
    r = next;
  }
  return ids;
}

// Finds internal and external relationships alike. With a duplicate id the first one wins; an
// unknown id gives a null node, which callers test for.
pugi::xml_node DocxRelationships::find(std::string_view id) const {
  for (pugi::xml_node r = part_.root().first_child(); r; r = r.next_sibling()) {
    if (local_name(r) == "Relationship" && id == r.attribute("Id").value()) return r;
  }
  return {};
}

std::optional<std::string> DocxRelationships::external_target(std::string_view id) const {
  const pugi::xml_node r = find(id);
  if (!r || !is_external(r)) return std::nullopt;
  return std::string(r.attribute("Target").value());
}

void DocxRelationships::set_target(std::string_view id, const std::string& target) {
  pugi::xml_node r = find(id);
  // An unknown id changes nothing and leaves the changed flag as it was.
  if (!r) return;
  r.attribute("Target").set_value(target.c_str());
  changed_ = true;
}

}  // namespace velmora
