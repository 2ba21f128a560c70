// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace velmora {

// Element names of WordprocessingML, and the relationship-id attribute, under the prefixes the
// part's root binds their namespaces to (transitional or Strict Open XML). A part may use any
// prefix, or none, for them.
class DocxWordNames {
 public:
  explicit DocxWordNames(pugi::xml_node root);

  // The local name of `node` when it is a WordprocessingML element, else an empty view.
  std::string_view local(pugi::xml_node node) const;
  bool is(pugi::xml_node node, std::string_view local_name) const {
    return local(node) == local_name;
  }
  // The qualified name of a WordprocessingML element or attribute.
  std::string name(std::string_view local_name) const { return prefix_ + std::string(local_name); }
  // The first child element of `node` with this local name, or a null node.
  pugi::xml_node child(pugi::xml_node node, std::string_view local_name) const;
  // The value of the relationship id (r:id) of `node`, empty when it has none.
  std::string_view relationship_id(pugi::xml_node node) const;

  // Names of elements the rewrite creates.
  const std::string run, text, deleted_text, tab, line_break;

 private:
  DocxWordNames(std::string prefix, std::string relationship_prefix);

  std::string prefix_;
  std::string relationship_id_;
};

}  // namespace velmora
