// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "documents/pdf/mupdf_support.h"
#include "documents/pdf/pdf_ocr.h"
#include "documents/pdf/pdf_text_layer.h"
#include "documents/text_mask.h"

namespace velmora {

// Adds `masked`, the masked form of the OCR text `read`, to `page` as invisible text over the
// page image, each character over the box OCR found for it (a span's replacement spread over the
// span's boxes), so that the redacted scan can be searched and copied from. `font` holds the
// text's font once made (null before the first page; the caller drops it when done), shared by
// the document's pages. Throws std::runtime_error when the page cannot be written.
void add_ocr_text_layer(fz_context* ctx, pdf_document* doc, pdf_page* page, const OcrText& read,
                        const MaskedText& masked, pdf_obj*& font);

// How the content of `page` draws its characters and images. Throws std::runtime_error when the
// page cannot be read.
PageTextSurvey survey_page(fz_context* ctx, pdf_page* page);

}  // namespace velmora
