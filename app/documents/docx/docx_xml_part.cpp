// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/docx/docx_xml_part.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/text.h"

namespace velmora {
namespace {

// Whitespace text and declarations are kept, and line ends are left as they are, so that what is
// not rewritten comes out byte for byte. Attribute values are still normalised the XML way.
constexpr unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_comments |
    pugi::parse_pi | pugi::parse_declaration | pugi::parse_doctype | pugi::parse_ws_pcdata;

// How much of the start of the part is kept to write the prolog back verbatim.
constexpr std::size_t kMaxProlog = 1 << 16;

// XML 1.0 cannot hold most control characters, lone surrogates or U+FFFE/U+FFFF; a replacement
// from the word table might bring one in. Writing it would make the document unreadable.
bool xml_allows(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\r' || (c >= 0x20 && c < 0xD800) ||
         (c >= 0xE000 && c < 0xFFFE) || (c >= 0x10000 && c <= 0x10FFFF);
}

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, std::size_t size) override {
    out_.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& out_;
};

}  // namespace

DocxXmlPart::DocxXmlPart(std::string xml, std::string name, const std::filesystem::path& source)
    : buffer_(std::move(xml)), name_(std::move(name)), source_(source) {
  const std::string_view bytes = buffer_;
  bom_ = bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
         bytes.starts_with("\xFE\xFF");
  const std::string head(bytes.substr(0, kMaxProlog));  // parsing in place overwrites it
  const pugi::xml_parse_result parsed =
      document_.load_buffer_inplace(buffer_.data(), buffer_.size(), kParseOptions);
  if (!parsed) {
    fail("is not well-formed XML (" + std::string(parsed.description()) + " at byte " +
         std::to_string(parsed.offset) + ")");
  }
  // Package parts may not declare a document type. One could define entities whose text a
  // reader that expands them shows but this reader never sees, so never masks; dropping the
  // declaration would change what the document says instead.
  for (pugi::xml_node node = document_.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_doctype) {
      fail("declares a document type (DOCTYPE), which a Word document may not do");
    }
  }
  encoding_ = parsed.encoding;
  // The offset is that of the root's name, just after its '<'; it is known for UTF-8 input.
  const std::ptrdiff_t name_offset = root().offset_debug();
  if (parsed.encoding == pugi::encoding_utf8 && name_offset > 0 &&
      static_cast<std::size_t>(name_offset) <= head.size()) {
    prolog_ = head.substr(0, static_cast<std::size_t>(name_offset) - 1);
  }
}

void DocxXmlPart::fail(const std::string& problem) const {
  throw std::runtime_error("cannot read '" + path_text(source_) + "': " + name_ + " " + problem);
}

std::string DocxXmlPart::xml() const {
  std::string out;
  out.reserve(buffer_.size() + buffer_.size() / 8);
  StringWriter writer(out);
  if (prolog_) {
    out = *prolog_;
    for (pugi::xml_node node = root(); node; node = node.next_sibling()) {
      node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    }
    return out;
  }
  unsigned flags = pugi::format_raw | pugi::format_no_declaration;
  if (bom_) flags |= pugi::format_write_bom;
  document_.save(writer, "", flags, encoding_);
  return out;
}

std::string DocxXmlPart::text_for_xml(std::u32string_view text) {
  std::string out;
  append_text_for_xml(out, text);
  return out;
}

std::size_t DocxXmlPart::text_for_xml_size(std::u32string_view text) {
  std::size_t size = 0;
  for (const char32_t c : text) size += utf8_size(xml_allows(c) ? c : kReplacementChar);
  return size;
}

void DocxXmlPart::append_text_for_xml(std::string& out, std::u32string_view text) {
  // Sized exactly first: the text of a long paragraph is not held at four bytes a character.
  const std::size_t at = out.size();
  out.resize(at + text_for_xml_size(text));
  char* p = out.data() + at;
  while (!text.empty()) {
    const std::size_t allowed = static_cast<std::size_t>(
        std::find_if_not(text.begin(), text.end(), xml_allows) - text.begin());
    p = encode_utf8_exact(text.substr(0, allowed), p);
    if (allowed == text.size()) break;
    p = encode_utf8_exact(std::u32string_view(&kReplacementChar, 1), p);
    text.remove_prefix(allowed + 1);
  }
}

}  // namespace velmora
