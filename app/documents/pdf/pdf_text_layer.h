// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora {

// How a page's text and images lie on it.
struct PageTextSurvey {
  double image_share = 0;           // of the page's area, under images (0 to 1)
  std::size_t visible_chars = 0;    // drawn characters, spaces left out
  std::size_t invisible_chars = 0;  // characters of invisible text (render mode 3)
};

// Whether the page looks like a scan under a text layer that OCR should check: images cover at
// least a quarter of it and at least as much of its text is invisible as is drawn (an OCR program's
// layer, not a page of text with a picture). A layer made by another OCR run may have missed
// lines, and what it missed is shown by the image only.
bool text_layer_needs_check(const PageTextSurvey& survey);

// Whether what OCR read on such a page shows text that its layer does not hold: OCR found a
// quarter more characters than the layer has, and five more at least (OCR finds the odd
// character in specks).
bool text_layer_misses_text(const PageTextSurvey& survey, std::u32string_view ocr_text);

// The surveys of the pages of one PDF, one page after another (MuPDF). Not thread-safe.
class PdfPageSurveyor {
 public:
  // Opens the PDF at `path`; a file that cannot be opened gives no surveys. Throws
  // std::bad_alloc only.
  explicit PdfPageSurveyor(const std::filesystem::path& path);
  ~PdfPageSurveyor();
  PdfPageSurveyor(const PdfPageSurveyor&) = delete;
  PdfPageSurveyor& operator=(const PdfPageSurveyor&) = delete;

  // The survey of page `page` (from 1); nothing when it cannot be read (or in a build without
  // MuPDF).
  std::optional<PageTextSurvey> survey(int page);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora
