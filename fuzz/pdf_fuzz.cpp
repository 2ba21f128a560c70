// SPDX-License-Identifier: AGPL-3.0-or-later
// PDF text extraction on arbitrary bytes: opening, the page count and the text of every page
// (of the first 64), which must be valid code points without the trailing line feeds and form
// feed that the extractor drops.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "documents/pdf/pdf_text_extractor.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmora::fuzz::fail;
  const std::filesystem::path file = velmora::fuzz::scratch_dir() / "in.pdf";
  velmora::fuzz::write_file(file, velmora::fuzz::as_bytes(data, size));
  try {
    const velmora::PdfTextExtractor pdf(file);
    const int pages = pdf.page_count();
    if (pages < 0) fail("a negative page count");
    for (int i = 0; i < std::min(pages, 64); ++i) {
      const std::u32string text = pdf.page_text(i);
      for (const char32_t c : text) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) fail("an invalid code point");
      }
      if (!text.empty() && (text.back() == U'\n' || text.back() == U'\f')) {
        fail("a page's text ends in a line feed or form feed");
      }
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
