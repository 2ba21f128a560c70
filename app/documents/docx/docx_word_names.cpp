// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_word_names.h"

#include <cstring>
#include <utility>

namespace velmora {
namespace {

constexpr const char* kWordNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",  // Strict Open XML
};
constexpr const char* kRelationshipNamespaces[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
};

// The prefix (with its colon) that `root` binds one of `uris` to, "" for the default namespace,
// or `fallback` when it binds none of them.
template <std::size_t N>
std::string prefix_of(pugi::xml_node root, const char* const (&uris)[N], const char* fallback) {
  for (const pugi::xml_attribute attribute : root.attributes()) {
    const std::string_view name = attribute.name();
    if (name != "xmlns" && name.substr(0, 6) != "xmlns:") continue;
    for (const char* uri : uris) {
      if (std::strcmp(attribute.value(), uri) == 0) {
        return name == "xmlns" ? "" : std::string(name.substr(6)) + ":";
      }
    }
  }
  return fallback;
}

}  // namespace

DocxWordNames::DocxWordNames(pugi::xml_node root)
    : DocxWordNames(prefix_of(root, kWordNamespaces, "w:"),
                    prefix_of(root, kRelationshipNamespaces, "r:")) {}

DocxWordNames::DocxWordNames(std::string prefix, std::string relationship_prefix)
    : run(prefix + "r"),
      text(prefix + "t"),
      deleted_text(prefix + "delText"),
      tab(prefix + "tab"),
      line_break(prefix + "br"),
      prefix_(std::move(prefix)),
      // An unprefixed attribute is in no namespace, so the id needs a prefix of its own.
      relationship_id_((relationship_prefix.empty() ? std::string("r:") : relationship_prefix) +
                       "id") {}

std::string_view DocxWordNames::local(pugi::xml_node node) const {
  if (node.type() != pugi::node_element) return {};
  const std::string_view name = node.name();
  if (name.substr(0, prefix_.size()) != prefix_) return {};
  const std::string_view local = name.substr(prefix_.size());
  return local.find(':') == std::string_view::npos ? local : std::string_view{};
}

pugi::xml_node DocxWordNames::child(pugi::xml_node node, std::string_view local_name) const {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (is(c, local_name)) return c;
  }
  return {};
}

std::string_view DocxWordNames::relationship_id(pugi::xml_node node) const {
  return node.attribute(relationship_id_.c_str()).value();
}

}  // namespace velmora
