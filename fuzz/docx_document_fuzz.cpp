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

// Changes most texts and moves their tabs and line feeds. Besides a paragraph's text, the rewrite
// passes the arguments of its field codes, where white space separates arguments: adding any
// would change what reads back, so none is added (the unit tests cover masks that add breaks).
std::u32string mask(std::u32string_view text) {
  std::u32string out(text.rbegin(), text.rend());
  for (char32_t& c : out) {
    if ((c >= U'a' && c <= U'z') || (c >= 0x4E00 && c <= 0x9FA5)) c = U'*';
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
  try {
    velmora::DocxDocument document(std::string(velmora::fuzz::as_bytes(data, size)), "fuzz.docx");
    document.rewrite_paragraphs([&](std::u32string_view text) {
      set.push_back(as_read_back(mask(text)));
      return mask(text);
    });
    rewritten = document.xml();
  } catch (const std::runtime_error&) {
    return 0;
  }
  std::vector<std::u32string> read_back;
  try {
    velmora::DocxDocument again(rewritten, "fuzz.docx");
    again.rewrite_paragraphs([&](std::u32string_view text) {
      read_back.emplace_back(text);
      return std::u32string(text);
    });
  } catch (const std::runtime_error& e) {
    fail(std::string("the rewritten part does not parse: ") + e.what());
  }
  if (read_back.size() != set.size()) fail("the rewritten part has another number of paragraphs");
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (read_back[i] != set[i]) {
      fail("paragraph " + std::to_string(i) + " reads back otherwise:\n  set:  " +
           velmora::fuzz::visible(set[i]) + "\n  read: " + velmora::fuzz::visible(read_back[i]));
    }
  }
  return 0;
}
