// SPDX-License-Identifier: AGPL-3.0-or-later
// The main part of a .docx package on arbitrary XML: parsing, the paragraph rewrite and its
// output. The rewritten part must parse again and give back, paragraph by paragraph, the texts
// that were set (carriage returns are written as breaks, which read as line feeds, and characters
// that XML cannot hold as U+FFFD).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "documents/docx/docx_document.h"
#include "fuzz_support.h"

namespace {

// Changes most texts, keeping their length and the place of every other character. Besides a
// paragraph's text, the rewrite passes its deleted text and the arguments of its field codes, whose
// structure (quotes, a link's scheme, the white space between arguments) decides what reads back
// as what: a mask that moved or added characters would change how many texts the second reading
// finds, not show a fault. The unit tests cover masks that change lengths and add breaks.
// Characters that XML cannot hold are masked too: a node keeps what it had (raw control bytes the
// parser let through) only where nothing in it changed.
std::u32string mask(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) {
    const bool unwritable = c == U'\r' || (c < 0x20 && c != U'\t' && c != U'\n') || c == 0xFFFE ||
                            c == 0xFFFF || (c >= 0xD800 && c <= 0xDFFF);
    if ((c >= U'a' && c <= U'z') || (c >= 0x4E00 && c <= 0x9FA5) || unwritable) c = U'*';
  }
  return out;
}

// `mask` as spans, one for each character it changes.
velmora::MaskedText mask_spans(std::u32string_view text) {
  velmora::MaskedText out{mask(text), {}};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (out.text[i] != text[i]) out.spans.push_back({i, i + 1, out.text.substr(i, 1), "fuzz"});
  }
  return out;
}

// What a set text reads back as: a carriage return is written as a break, and a character that
// XML 1.0 cannot hold (the parser lets raw control bytes through) is written as U+FFFD.
std::u32string as_read_back(std::u32string text) {
  for (char32_t& c : text) {
    if (c == U'\r') {
      c = U'\n';
    } else if ((c < 0x20 && c != U'\t' && c != U'\n') || c == 0xFFFE || c == 0xFFFF ||
               (c >= 0xD800 && c <= 0xDFFF)) {
      c = U'\uFFFD';
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmora::fuzz::fail;
  std::vector<std::u32string> set;
  std::string rewritten;
  std::size_t paragraphs = 0;
  try {
    velmora::DocxDocument document(std::string(velmora::fuzz::as_bytes(data, size)), "fuzz.docx");
    paragraphs = document.rewrite_paragraphs([&](std::u32string_view text) {
      set.push_back(as_read_back(mask(text)));
      return mask_spans(text);
    });
    rewritten = document.xml();
  } catch (const std::runtime_error&) {
    return 0;
  }
  std::vector<std::u32string> read_back;
  try {
    velmora::DocxDocument again(rewritten, "fuzz.docx");
    const std::size_t again_paragraphs = again.rewrite_paragraphs([&](std::u32string_view text) {
      read_back.emplace_back(text);
      return velmora::MaskedText{std::u32string(text), {}};
    });
    if (again_paragraphs != paragraphs) {
      fail("the rewritten part has another number of paragraphs");
    }
  } catch (const std::runtime_error& e) {
    fail(std::string("the rewritten part does not parse: ") + e.what());
  }
  // Read again, the part gives back the texts that were set. The words of a field code are told
  // apart by their place (the first is the field's type), and a damaged code (a byte-order mark or
  // a broken character in its first word) may split into words otherwise once its arguments are
  // masked, so the texts are compared one for one only in parts without field codes.
  const std::string_view input = velmora::fuzz::as_bytes(data, size);
  if (input.find("instr") != std::string_view::npos) return 0;
  if (read_back.size() != set.size()) fail("the rewritten part reads as another number of texts");
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (read_back[i] != set[i]) {
      fail("text " + std::to_string(i) + " reads back otherwise:\n  set:  " +
           velmora::fuzz::visible(set[i]) + "\n  read: " + velmora::fuzz::visible(read_back[i]));
    }
  }
  return 0;
}
