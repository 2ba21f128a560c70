// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A box on a page in points, y growing downwards from the page's top left (as the page is shown,
// its rotation applied). Empty for characters that stand nowhere (line feeds).
struct PageBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The text OCR read on a page, with the box of every character.
struct OcrText {
  std::u32string text;
  std::vector<PageBox> boxes;  // one per character of `text`
};

// The outcome of reading one page: its text, or why it could not be read.
struct OcrPageResult {
  int page = 0;  // from 1
  std::optional<OcrText> text;
  std::string problem;  // when there is no text: what went wrong, for a person
};

// Whether OCR can run here: the engine is built in and its Chinese and English data are found.
// When not, `why` (if given) says what is missing.
bool ocr_available(std::string* why = nullptr);

// Renders the pages `pages` (from 1) of the PDF at `path` at 300 dpi and reads them by OCR
// (Simplified Chinese and English), on up to `threads` threads (0: one per available core),
// calling `done` (from any of them, one call at a time) with each page's number as it is read.
// The results come in the order of `pages`. Never throws for a page that cannot be read: its
// result says why. Throws std::bad_alloc only.
std::vector<OcrPageResult> ocr_pdf_pages(const std::filesystem::path& path,
                                         const std::vector<int>& pages, unsigned threads = 0,
                                         const std::function<void(int)>& done = {});

}  // namespace velmora
