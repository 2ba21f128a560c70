// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <pugixml.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Calls `visit` on `root` and every element under it, in document order, without recursion: a
// crafted part may nest as deep as it likes.
template <typename Visit>
void for_each_element(pugi::xml_node root, Visit visit) {
  std::vector<pugi::xml_node> pending{root};
  while (!pending.empty()) {
    const pugi::xml_node node = pending.back();
    pending.pop_back();
    visit(node);
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
      if (child.type() == pugi::node_element) pending.push_back(child);
    }
  }
}

// One XML part of a .docx package held in memory and written back as it was read: whitespace,
// declaration, comments, namespaces and attribute order are kept, so that what nobody changed
// comes out byte for byte (up to the quoting and escaping of attribute values and text).
// Not copyable: the parsed tree points into the buffer it owns.
class DocxXmlPart {
 public:
  // Parses `xml`, the bytes of part `name` of the package `source` (named in messages). Throws
  // std::runtime_error when the XML is not well-formed or declares a document type.
  DocxXmlPart(std::string xml, std::string name, const std::filesystem::path& source);
  DocxXmlPart(const DocxXmlPart&) = delete;
  DocxXmlPart& operator=(const DocxXmlPart&) = delete;

  pugi::xml_node root() const { return document_.document_element(); }
  const std::string& name() const { return name_; }
  // Throws std::runtime_error "cannot read '<source>': <name> <problem>".
  [[noreturn]] void fail(const std::string& problem) const;

  // The part as bytes, in the encoding it was read in.
  std::string xml() const;

  // `text` as UTF-8 for character data or an attribute value, with U+FFFD for each character
  // that XML 1.0 cannot hold.
  static std::string text_for_xml(std::u32string_view text);
  // The same, appended to `out`; and how many bytes it takes there.
  static void append_text_for_xml(std::string& out, std::u32string_view text);
  static std::size_t text_for_xml_size(std::u32string_view text);

 private:
  std::string buffer_;  // parsed in place: the tree's strings point into it
  pugi::xml_document document_;
  std::string name_;
  std::filesystem::path source_;
  pugi::xml_encoding encoding_ = pugi::encoding_utf8;
  bool bom_ = false;
  // The bytes before the root element (declaration, comments), kept as they were: the parser
  // keeps neither the quotes of the declaration nor the line break after it.
  std::optional<std::string> prolog_;
};

}  // namespace velmora
