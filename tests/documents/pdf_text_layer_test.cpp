// SPDX-License-Identifier: AGPL-3.0-or-later
// Which text layers over a scan OCR checks, and when what it read replaces them.
#include "documents/pdf/pdf_text_layer.h"

#include <string>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(PdfTextLayer, OnlyAnInvisibleLayerOverALargeImageIsChecked) {
  const struct {
    PageTextSurvey survey;
    bool checked;
  } cases[] = {
      {{1.0, 0, 400}, true},     // a scan under an OCR layer
      {{0.3, 0, 40}, true},      // a scan of part of the page
      {{0.3, 10, 40}, true},     // with a drawn page number
      {{0.2, 0, 400}, false},    // a small picture
      {{1.0, 400, 0}, false},    // text drawn over a background picture
      {{1.0, 300, 100}, false},  // mostly drawn text
      {{1.0, 0, 0}, false},      // no text at all: read by OCR as a page without text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_layer_needs_check(c.survey), c.checked)
        << c.survey.image_share << " " << c.survey.visible_chars << " " << c.survey.invisible_chars;
  }
}

TEST(PdfTextLayer, OcrReplacesALayerOnlyWhenItReadClearlyMore) {
  const struct {
    std::size_t layer;
    std::size_t read;
    bool misses;
  } cases[] = {
      {7, 30, true},                        // lines missing
      {100, 126, true},                     // a quarter more
      {100, 125, false}, {100, 90, false},  // OCR read less: the layer stays
      {0, 4, false},                        // specks
      {0, 5, true},
  };
  for (const auto& c : cases) {
    // Spaces and line feeds are not counted.
    std::u32string read(c.read, U'字');
    read += U" \n ";
    EXPECT_EQ(text_layer_misses_text(PageTextSurvey{1.0, 0, c.layer}, read), c.misses)
        << c.layer << " " << c.read;
  }
}

}  // namespace
}  // namespace velmora
