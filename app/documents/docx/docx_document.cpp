#include "documents/docx/docx_document.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text.h"
#include "documents/docx/docx_offset_map.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPart = "word/document.xml";
constexpr const char* kWordNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",  // Strict Open XML
};

// Whitespace text and declarations are kept, and line ends are left as they are, so that what is
// not rewritten comes out byte for byte. Attribute values are still normalised the XML way.
constexpr unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_comments |
    pugi::parse_pi | pugi::parse_declaration | pugi::parse_doctype | pugi::parse_ws_pcdata;

// Containers nested deeper than this inside a paragraph (only a crafted file does that) are kept
// whole instead of read, which bounds the recursion.
constexpr int kMaxDepth = 32;

// Cells of common-subsequence tables that placing objects may use in one document (a few hundred
// milliseconds at most); past that, objects in changed text go to the end of the change.
constexpr std::size_t kTableBudget = std::size_t{256} << 20;

// How much of the start of the part is kept to write the prolog back verbatim.
constexpr std::size_t kMaxProlog = 1 << 16;

// What an element inside a paragraph, outside its runs, contributes.
enum class Inline {
  kRun,        // read as text
  kContainer,  // its children are read as paragraph content
  kControl,    // a content control: its w:sdtContent is read
  kDropped,    // not text, and meaningless once the paragraph is one run
  kKept,       // not text: kept at its place
};

// What an element inside a run contributes.
enum class InRun { kText, kTab, kBreak, kLineFeed, kNoBreakHyphen, kSoftHyphen, kDropped, kObject };

Inline inline_role(std::string_view local) {
  static const std::unordered_map<std::string_view, Inline> roles = {
      {"r", Inline::kRun},
      {"hyperlink", Inline::kContainer},
      {"smartTag", Inline::kContainer},
      {"customXml", Inline::kContainer},
      {"fldSimple", Inline::kContainer},
      {"ins", Inline::kContainer},
      {"moveTo", Inline::kContainer},
      {"dir", Inline::kContainer},
      {"bdo", Inline::kContainer},
      {"sdt", Inline::kControl},
      // Deleted and moved-away text is not part of what the paragraph shows.
      {"del", Inline::kDropped},
      {"moveFrom", Inline::kDropped},
      {"pPr", Inline::kDropped},
      {"smartTagPr", Inline::kDropped},
      {"customXmlPr", Inline::kDropped},
      {"proofErr", Inline::kDropped},
      {"moveFromRangeStart", Inline::kDropped},
      {"moveFromRangeEnd", Inline::kDropped},
      {"moveToRangeStart", Inline::kDropped},
      {"moveToRangeEnd", Inline::kDropped},
      {"customXmlInsRangeStart", Inline::kDropped},
      {"customXmlInsRangeEnd", Inline::kDropped},
      {"customXmlDelRangeStart", Inline::kDropped},
      {"customXmlDelRangeEnd", Inline::kDropped},
      {"customXmlMoveFromRangeStart", Inline::kDropped},
      {"customXmlMoveFromRangeEnd", Inline::kDropped},
      {"customXmlMoveToRangeStart", Inline::kDropped},
      {"customXmlMoveToRangeEnd", Inline::kDropped},
  };
  const auto it = roles.find(local);
  return it == roles.end() ? Inline::kKept : it->second;
}

InRun run_role(std::string_view local) {
  static const std::unordered_map<std::string_view, InRun> roles = {
      {"t", InRun::kText},
      {"tab", InRun::kTab},
      {"br", InRun::kBreak},
      {"cr", InRun::kLineFeed},
      {"noBreakHyphen", InRun::kNoBreakHyphen},
      {"softHyphen", InRun::kSoftHyphen},
      {"rPr", InRun::kDropped},
      {"delText", InRun::kDropped},
      // Field codes are not text; a field keeps its displayed result as plain text. Dropping the
      // code also drops what it may hold (a mailto: address, a merge field) and would otherwise
      // bring back on the next field update.
      {"instrText", InRun::kDropped},
      {"delInstrText", InRun::kDropped},
      {"fldChar", InRun::kDropped},
      {"lastRenderedPageBreak", InRun::kDropped},
  };
  const auto it = roles.find(local);
  return it == roles.end() ? InRun::kObject : it->second;
}

// Element names of WordprocessingML under the prefix the document binds its namespace to.
class WordNames {
 public:
  explicit WordNames(pugi::xml_node root) : prefix_(prefix_of(root)) {
    run = this->name("r");
    text = this->name("t");
    tab = this->name("tab");
    line_break = this->name("br");
  }

  // The local name of `node` when it is a WordprocessingML element, else an empty view.
  std::string_view local(pugi::xml_node node) const {
    if (node.type() != pugi::node_element) return {};
    const std::string_view name = node.name();
    if (name.substr(0, prefix_.size()) != prefix_) return {};
    const std::string_view local = name.substr(prefix_.size());
    return local.find(':') == std::string_view::npos ? local : std::string_view{};
  }

  bool is(pugi::xml_node node, std::string_view local_name) const {
    return local(node) == local_name;
  }

  std::string name(std::string_view local_name) const { return prefix_ + std::string(local_name); }

  // The first child element of `node` with this local name, or a null node.
  pugi::xml_node child(pugi::xml_node node, std::string_view local_name) const {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (is(c, local_name)) return c;
    }
    return {};
  }

 private:
  // The prefix the root binds the namespace to; "w:", the usual one, when it binds none.
  static std::string prefix_of(pugi::xml_node root) {
    for (const pugi::xml_attribute attribute : root.attributes()) {
      const std::string_view name = attribute.name();
      if (name != "xmlns" && name.substr(0, 6) != "xmlns:") continue;
      for (const char* uri : kWordNamespaces) {
        if (std::strcmp(attribute.value(), uri) == 0) {
          return name == "xmlns" ? "" : std::string(name.substr(6)) + ":";
        }
      }
    }
    return "w:";
  }

  std::string prefix_;

 public:
  // The names of what the writer creates.
  std::string run, text, tab, line_break;
};

// Something of a paragraph that is not text, at the gap `offset` of the paragraph's text.
struct Anchor {
  std::size_t offset;
  pugi::xml_node node;
  bool own_run;                   // a run's object: placed in a run of its own
  pugi::xml_node run_properties;  // of the run it came from, copied onto that run
};

// A break with attributes (page, column, clear), and the index of the line feed it was read as.
struct KeptBreak {
  std::size_t index;
  pugi::xml_node node;
};

struct ParagraphContent {
  std::u32string text;
  std::vector<Anchor> anchors;
  std::vector<KeptBreak> breaks;
};

// Line ends in character data mean a line feed to an XML reader; the parser left them raw.
void append_character_data(std::u32string& text, const char* utf8) {
  if (!std::strchr(utf8, '\r')) {
    text += utf8_to_u32(utf8);
    return;
  }
  const std::u32string data = utf8_to_u32(utf8);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != U'\r') {
      text += data[i];
    } else if (i + 1 >= data.size() || data[i + 1] != U'\n') {
      text += U'\n';
    }
  }
}

class ParagraphReader {
 public:
  ParagraphReader(const WordNames& w, ParagraphContent& content) : w_(w), content_(content) {}

  void read_inline(pugi::xml_node parent, int depth) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const std::string_view local = w_.local(child);
      const Inline role = local.empty() ? Inline::kKept : inline_role(local);
      if (depth > kMaxDepth && role != Inline::kDropped) {
        keep(child);
        continue;
      }
      switch (role) {
        case Inline::kRun:
          read_run(child);
          break;
        case Inline::kContainer:
          read_inline(child, depth + 1);
          break;
        case Inline::kControl:
          read_inline(w_.child(child, "sdtContent"), depth + 1);
          break;
        case Inline::kDropped:
          break;
        case Inline::kKept:
          keep(child);
          break;
      }
    }
  }

 private:
  void keep(pugi::xml_node node) {
    content_.anchors.push_back({content_.text.size(), node, false, {}});
  }

  void read_run(pugi::xml_node run) {
    const pugi::xml_node properties = w_.child(run, "rPr");
    for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const std::string_view local = w_.local(child);
      switch (local.empty() ? InRun::kObject : run_role(local)) {
        case InRun::kText:
          for (pugi::xml_node data = child.first_child(); data; data = data.next_sibling()) {
            if (data.type() == pugi::node_pcdata || data.type() == pugi::node_cdata) {
              append_character_data(content_.text, data.value());
            }
          }
          break;
        case InRun::kTab:
          content_.text += U'\t';
          break;
        case InRun::kBreak:
          // A page or column break, or one that clears floating objects, is more than a line
          // feed; a plain one is written back the same either way.
          if (child.first_attribute()) content_.breaks.push_back({content_.text.size(), child});
          content_.text += U'\n';
          break;
        case InRun::kLineFeed:
          content_.text += U'\n';
          break;
        case InRun::kNoBreakHyphen:
          content_.text += U'\u2011';
          break;
        case InRun::kSoftHyphen:
          content_.text += U'\u00AD';
          break;
        case InRun::kDropped:
          break;
        case InRun::kObject:
          content_.anchors.push_back({content_.text.size(), child, true, properties});
          break;
      }
    }
  }

  const WordNames& w_;
  ParagraphContent& content_;
};

// XML 1.0 cannot hold most control characters, lone surrogates or U+FFFE/U+FFFF; a replacement
// from the word table might bring one in. Writing it would make the document unreadable.
bool xml_allows(char32_t c) {
  return c == U'\t' || c == U'\n' || c == U'\r' || (c >= 0x20 && c < 0xD800) ||
         (c >= 0xE000 && c < 0xFFFE) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Appends `text` as UTF-8, with U+FFFD for what XML cannot hold.
void append_xml_text(std::string& out, std::u32string_view text) {
  if (std::all_of(text.begin(), text.end(), xml_allows)) {
    out += u32_to_utf8(text);
    return;
  }
  for (const char32_t c : text) append_utf8(out, xml_allows(c) ? c : kReplacementChar);
}

class ParagraphWriter {
 public:
  ParagraphWriter(const WordNames& w, pugi::xml_node paragraph, std::size_t& table_budget)
      : w_(w), paragraph_(paragraph), table_budget_(table_budget) {}

  void write(const ParagraphContent& content, std::u32string_view text) {
    std::vector<std::size_t> positions;
    std::vector<KeptBreak> breaks;  // by index into `text`
    if (!content.anchors.empty() || !content.breaks.empty()) {
      const DocxOffsetMap map(content.text, text, &table_budget_);
      for (const Anchor& anchor : content.anchors) positions.push_back(map.position(anchor.offset));
      for (const KeptBreak& kept : content.breaks) {
        if (const auto index = map.survivor(kept.index)) breaks.push_back({*index, kept.node});
      }
    }
    next_break_ = breaks.begin();
    breaks_end_ = breaks.end();
    std::size_t from = 0;
    for (std::size_t k = 0; k < content.anchors.size(); ++k) {
      const std::size_t to = std::clamp(positions[k], from, text.size());
      write_text(text, from, to);
      from = to;
      place(content.anchors[k]);
    }
    write_text(text, from, text.size());
  }

 private:
  void write_text(std::u32string_view text, std::size_t from, std::size_t to) {
    if (from >= to) return;
    pugi::xml_node run = paragraph_.append_child(w_.run.c_str());
    std::string pending;
    const auto flush = [&] {
      if (pending.empty()) return;
      pugi::xml_node t = run.append_child(w_.text.c_str());
      t.append_attribute("xml:space") = "preserve";
      t.append_child(pugi::node_pcdata).set_value(pending.c_str());
      pending.clear();
    };
    for (std::size_t i = from; i < to;) {
      const std::size_t end = std::min(text.find_first_of(U"\t\n\r", i), to);
      if (end > i) {
        append_xml_text(pending, text.substr(i, end - i));
        i = end;
        continue;
      }
      flush();
      if (text[i] == U'\t') {
        run.append_child(w_.tab.c_str());
      } else {
        while (next_break_ != breaks_end_ && next_break_->index < i) ++next_break_;
        if (next_break_ != breaks_end_ && next_break_->index == i) {
          run.append_move(next_break_->node);
        } else {
          run.append_child(w_.line_break.c_str());
        }
      }
      ++i;
    }
    flush();
  }

  void place(const Anchor& anchor) {
    if (!anchor.own_run) {
      paragraph_.append_move(anchor.node);
      return;
    }
    pugi::xml_node run = paragraph_.append_child(w_.run.c_str());
    if (anchor.run_properties) run.append_copy(anchor.run_properties);
    run.append_move(anchor.node);
  }

  const WordNames& w_;
  pugi::xml_node paragraph_;
  std::size_t& table_budget_;
  std::vector<KeptBreak>::const_iterator next_break_, breaks_end_;
};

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

struct DocxDocument::Impl {
  std::string buffer;  // parsed in place: the document's strings point into it
  pugi::xml_document document;
  pugi::xml_encoding encoding = pugi::encoding_utf8;
  bool bom = false;
  // The bytes before the root element (declaration, comments), kept as they were: the parser
  // keeps neither the quotes of the declaration nor the line break after it.
  std::optional<std::string> prolog;
  pugi::xml_node body;
};

DocxDocument::DocxDocument(std::string xml, const fs::path& source)
    : impl_(std::make_unique<Impl>()) {
  const auto fail = [&](const std::string& problem) {
    const std::u8string name = source.u8string();
    throw std::runtime_error("cannot read '" + std::string(name.begin(), name.end()) +
                             "': " + std::string(kPart) + " " + problem);
  };
  impl_->buffer = std::move(xml);
  const std::string_view bytes = impl_->buffer;
  impl_->bom = bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
               bytes.starts_with("\xFE\xFF");
  const std::string head(bytes.substr(0, kMaxProlog));  // parsing in place overwrites it
  const pugi::xml_parse_result parsed = impl_->document.load_buffer_inplace(
      impl_->buffer.data(), impl_->buffer.size(), kParseOptions);
  if (!parsed) {
    fail("is not well-formed XML (" + std::string(parsed.description()) + " at byte " +
         std::to_string(parsed.offset) + ")");
  }
  impl_->encoding = parsed.encoding;
  const pugi::xml_node root = impl_->document.document_element();
  const WordNames w(root);
  if (!w.is(root, "document") || !(impl_->body = root.child(w.name("body").c_str()))) {
    fail("has no document body");
  }
  // The offset is that of the root's name, just after its '<'; it is known for UTF-8 input.
  const std::ptrdiff_t name_offset = root.offset_debug();
  if (parsed.encoding == pugi::encoding_utf8 && name_offset > 0 &&
      static_cast<std::size_t>(name_offset) <= head.size()) {
    impl_->prolog = head.substr(0, static_cast<std::size_t>(name_offset) - 1);
  }
}

DocxDocument::~DocxDocument() = default;

std::size_t DocxDocument::rewrite_paragraphs(const TextMask& rewrite) {
  const WordNames w(impl_->document.document_element());
  std::size_t table_budget = kTableBudget;
  const auto rewrite_paragraph = [&](pugi::xml_node paragraph) {
    // The old content moves aside first, so that what is kept can be moved back in order.
    pugi::xml_node old = paragraph.append_child(pugi::node_element);
    for (pugi::xml_node child = paragraph.first_child(); child != old;) {
      const pugi::xml_node next = child.next_sibling();
      if (!w.is(child, "pPr")) old.append_move(child);
      child = next;
    }
    ParagraphContent content;
    ParagraphReader(w, content).read_inline(old, 0);
    const std::u32string text = rewrite(content.text);
    ParagraphWriter(w, paragraph, table_budget).write(content, text);
    paragraph.remove_child(old);
  };

  std::size_t visited = 0;
  const std::string p = w.name("p"), tbl = w.name("tbl"), tr = w.name("tr"), tc = w.name("tc");
  for (pugi::xml_node paragraph : impl_->body.children(p.c_str())) {
    rewrite_paragraph(paragraph);
    ++visited;
  }
  for (pugi::xml_node table : impl_->body.children(tbl.c_str())) {
    for (pugi::xml_node row : table.children(tr.c_str())) {
      for (pugi::xml_node cell : row.children(tc.c_str())) {
        for (pugi::xml_node paragraph : cell.children(p.c_str())) {
          rewrite_paragraph(paragraph);
          ++visited;
        }
      }
    }
  }
  return visited;
}

std::string DocxDocument::xml() const {
  std::string out;
  out.reserve(impl_->buffer.size() + impl_->buffer.size() / 8);
  StringWriter writer(out);
  if (impl_->prolog) {
    out = *impl_->prolog;
    for (pugi::xml_node node = impl_->document.document_element(); node;
         node = node.next_sibling()) {
      node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    }
    return out;
  }
  unsigned flags = pugi::format_raw | pugi::format_no_declaration;
  if (impl_->bom) flags |= pugi::format_write_bom;
  impl_->document.save(writer, "", flags, impl_->encoding);
  return out;
}

}  // namespace velmora
