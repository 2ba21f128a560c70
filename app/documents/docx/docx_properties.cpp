// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_properties.h"

#include <pugixml.hpp>

#include <array>
#include <sstream>
#include <stdexcept>

#include "common/text.h"

namespace velmora {
namespace {

constexpr std::string_view kDublinCore = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kCoreProperties =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr std::string_view kExtendedProperties =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr std::string_view kVariantTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";

struct QualifiedName {
  std::string_view uri;
  std::string_view local;
};

constexpr std::array kCoreValues = {
    QualifiedName{kDublinCore, "creator"},      QualifiedName{kCoreProperties, "lastModifiedBy"},
    QualifiedName{kDublinCore, "title"},        QualifiedName{kDublinCore, "subject"},
    QualifiedName{kDublinCore, "description"},  QualifiedName{kCoreProperties, "keywords"},
    QualifiedName{kCoreProperties, "category"}, QualifiedName{kCoreProperties, "contentStatus"},
};
// The template's file name often carries a person's or a firm's name; the titles of the parts
// are the document's own title and headings; HLinks lists the targets of its links, e-mail
// addresses included.
constexpr std::array kExtendedValues = {
    QualifiedName{kExtendedProperties, "Company"},
    QualifiedName{kExtendedProperties, "Manager"},
    QualifiedName{kExtendedProperties, "Template"},
    QualifiedName{kExtendedProperties, "TitlesOfParts"},
    QualifiedName{kExtendedProperties, "HeadingPairs"},
    QualifiedName{kExtendedProperties, "HLinks"},
};
// The variant types of a custom property that hold text.
constexpr std::array kTextVariants = {
    QualifiedName{kVariantTypes, "lpwstr"},
    QualifiedName{kVariantTypes, "lpstr"},
    QualifiedName{kVariantTypes, "bstr"},
};

// The element's namespace, from the nearest declaration of its prefix on it or an ancestor.
std::string_view namespace_of(pugi::xml_node element) {
  const std::string_view name = element.name();
  const std::size_t colon = name.find(':');
  const std::string attribute =
      colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node n = element; n; n = n.parent()) {
    if (const pugi::xml_attribute a = n.attribute(attribute.c_str())) return a.value();
  }
  return {};
}

std::string_view local_name(pugi::xml_node element) {
  const std::string_view name = element.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

template <std::size_t N>
bool is_one_of(pugi::xml_node element, const std::array<QualifiedName, N>& names) {
  if (element.type() != pugi::node_element) return false;
  const std::string_view local = local_name(element);
  for (const QualifiedName& q : names) {
    if (q.local == local && q.uri == namespace_of(element)) return true;
  }
  return false;
}

class ValueMasker {
 public:
  explicit ValueMasker(const PropertyMask& mask) : mask_(mask) {}

  // Masks the element's text as one value when it holds only character data, else each element
  // inside it (keywords may be split into values of their own).
  void mask_value(pugi::xml_node element) {
    bool has_elements = false;
    std::string text;
    for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) has_elements = true;
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    }
    if (has_elements) {
      for (pugi::xml_node c = element.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) mask_value(c);
      }
      return;
    }
    const std::u32string before = utf8_to_u32(text);
    const std::u32string after = mask_(local_name(element), before);
    if (after == before) return;
    while (element.first_child()) element.remove_child(element.first_child());
    element.append_child(pugi::node_pcdata).set_value(u32_to_utf8(after).c_str());
    ++changed_;
  }

  std::size_t changed() const { return changed_; }

 private:
  const PropertyMask& mask_;
  std::size_t changed_ = 0;
};

void mask_children(pugi::xml_node root, PropertiesKind kind, ValueMasker& masker) {
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    switch (kind) {
      case PropertiesKind::kCore:
        if (is_one_of(c, kCoreValues)) masker.mask_value(c);
        break;
      case PropertiesKind::kExtended:
        if (is_one_of(c, kExtendedValues)) masker.mask_value(c);
        break;
      case PropertiesKind::kCustom:
        // Each custom property holds one variant; text sits in the text variants, also inside a
        // vector of them.
        if (c.type() == pugi::node_element) {
          if (is_one_of(c, kTextVariants)) {
            masker.mask_value(c);
          } else {
            mask_children(c, kind, masker);
          }
        }
        break;
    }
  }
}

// The length of what precedes the root element of a UTF-8 part: byte-order mark, declaration,
// processing instructions, comments and the white space between them.
std::size_t prolog_size(std::string_view xml) {
  std::size_t at = xml.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (at < xml.size()) {
    if (xml[at] == ' ' || xml[at] == '\t' || xml[at] == '\r' || xml[at] == '\n') {
      ++at;
    } else if (xml.substr(at, 2) == "<?") {
      at = xml.find("?>", at);
      if (at == std::string_view::npos) return 0;
      at += 2;
    } else if (xml.substr(at, 4) == "<!--") {
      at = xml.find("-->", at);
      if (at == std::string_view::npos) return 0;
      at += 3;
    } else {
      break;
    }
  }
  return at;
}

}  // namespace

MaskedProperties mask_properties(PropertiesKind kind, std::string_view part_name,
                                 std::string_view xml, const TextMask& mask) {
  return mask_properties(kind, part_name, xml,
                         [&](std::string_view, std::u32string_view value) { return mask(value); });
}

MaskedProperties mask_properties(PropertiesKind kind, std::string_view part_name,
                                 std::string_view xml, const PropertyMask& mask) {
  const auto fail = [&](const std::string& why) {
    throw std::runtime_error("the document properties '" + std::string(part_name) + "' " + why);
  };
  pugi::xml_document doc;
  constexpr unsigned kOptions = pugi::parse_default | pugi::parse_declaration |
                                pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi |
                                pugi::parse_ws_pcdata_single;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), kOptions);
  if (!parsed) fail("are not well-formed XML (" + std::string(parsed.description()) + ")");
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    // A document type may pull in outside entities; no properties part needs one.
    if (n.type() == pugi::node_doctype) fail("declare a document type");
  }
  ValueMasker masker(mask);
  if (kind == PropertiesKind::kCustom) {
    for (pugi::xml_node p = doc.document_element().first_child(); p; p = p.next_sibling()) {
      if (p.type() == pugi::node_element) mask_children(p, kind, masker);
    }
  } else {
    mask_children(doc.document_element(), kind, masker);
  }
  MaskedProperties result;
  result.changed = masker.changed();
  if (result.changed == 0) {
    result.xml = std::string(xml);
    return result;
  }
  std::ostringstream out;
  if (parsed.encoding == pugi::encoding_utf8) {
    // The declaration and whatever else precedes the root go back as they were.
    out << xml.substr(0, prolog_size(xml));
    doc.document_element().print(out, "", pugi::format_raw, pugi::encoding_utf8);
  } else {
    // A part in UTF-16 is written back in UTF-16, which readers recognise by its byte-order mark.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration | pugi::format_write_bom,
             parsed.encoding);
  }
  result.xml = std::move(out).str();
  return result;
}

}  // namespace velmora
