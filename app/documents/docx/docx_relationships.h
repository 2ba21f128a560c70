// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/docx/docx_xml_part.h"

namespace velmora {

// The relationships of one part of a .docx package (a .rels part): where its hyperlinks point,
// which part is the main document. Written back as read but for the targets that were changed.
class DocxRelationships {
 public:
  // The name of the relationship part of `part` ("word/document.xml" gives
  // "word/_rels/document.xml.rels"; the package itself, "", gives "_rels/.rels").
  static std::string part_for(std::string_view part);

  // Parses `xml`, the relationship part `name` of `source_part` in the package `source`. Throws
  // std::runtime_error like DocxXmlPart.
  DocxRelationships(std::string xml, std::string name, std::string source_part,
                    const std::filesystem::path& source);

  // The part name (without a leading slash) that the first internal relationship of `type`
  // points to, resolved against the folder of the source part; none when there is no such
  // relationship.
  std::optional<std::string> internal_target(std::string_view type) const;
  // The part names of every internal relationship of `type`, in the order of the part, each once.
  std::vector<std::string> internal_targets(std::string_view type) const;
  // The target of relationship `id` when it points outside the package, else none.
  std::optional<std::string> external_target(std::string_view id) const;
  // Removes every internal relationship that points to one of `parts` (part names without a
  // leading slash); returns their ids, each with the part it pointed to.
  std::vector<std::pair<std::string, std::string>> remove_targets(
      const std::set<std::string, std::less<>>& parts);
  // Replaces the target of relationship `id`.
  void set_target(std::string_view id, const std::string& target);

  bool changed() const { return changed_; }
  const std::string& name() const { return part_.name(); }
  std::string xml() const { return part_.xml(); }

 private:
  pugi::xml_node find(std::string_view id) const;

  DocxXmlPart part_;
  std::string source_part_;
  bool changed_ = false;
};

}  // namespace velmora
