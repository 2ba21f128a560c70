// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

class PDFDoc;

namespace velmora {

// An open PDF whose pages yield their text in reading order (poppler), in this process. A hostile
// file can take as much memory and time as it likes here: the program reads PDFs through
// open_bounded_pdf, which runs this in a helper process where it can. Not thread-safe.
class PdfTextExtractor {
 public:
  // Opens the PDF at `path`. Throws std::runtime_error naming the file when it is missing, not a
  // regular file, not a readable PDF (damaged, truncated, another format), locked by a password or
  // without pages (a damaged page tree).
  explicit PdfTextExtractor(const std::filesystem::path& path);
  ~PdfTextExtractor();
  PdfTextExtractor(const PdfTextExtractor&) = delete;
  PdfTextExtractor& operator=(const PdfTextExtractor&) = delete;

  // The number of pages, at least one.
  int page_count() const;
  // The text of page `index` (0-based), lines separated by line feeds, without the trailing line
  // feeds and page break poppler adds and without U+0000; empty when the page has no text, and
  // also when what it has is not text (see is_glyph_number_text).
  std::u32string page_text(int index) const;

 private:
  std::unique_ptr<PDFDoc> document_;
};

// Whether a page's extracted text is glyph numbers rather than characters: at least one in twenty
// of its characters other than whitespace, and three at least, are control characters or U+FFFD.
// That is what fonts without a usable map to Unicode give (subset fonts that name each glyph by
// its number); text never holds them, and what the page shows cannot be read from it or masked.
bool is_glyph_number_text(std::u32string_view text);

// Whether `a` and `b` are a Chinese character (U+4E00-U+9FA5) and an ASCII digit, in either order.
// Word processors set the two a quarter of an em or so apart (their spacing between Asian and
// Western text), which text extraction reads as a space: a space there would split case numbers
// and addresses («京 0105 民初») so that no rule reads them.
bool ideograph_beside_digit(char32_t a, char32_t b);

}  // namespace velmora
