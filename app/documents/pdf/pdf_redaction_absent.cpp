// SPDX-License-Identifier: AGPL-3.0-or-later
// Builds without MuPDF and Tesseract (the Windows build for now): no redacted PDF output, no OCR.
#include <stdexcept>

#include "common/error.h"
#include "documents/pdf/pdf_ocr.h"
#include "documents/pdf/pdf_redaction_engine.h"
#include "documents/pdf/pdf_text_layer.h"

namespace velmora {

// Fills in the PDF redaction, OCR and text layer functions without any library: yes-or-no
// questions get false, redaction throws, and OCR and surveys return results without text.
bool pdf_redaction_available() { return false; }

// redact_pdf_file asks pdf_redaction_available() first and throws this same message, so only a
// direct call gets here; no hook is called.
PdfRedactionReport redact_pdf_document(const std::filesystem::path& input_path,
                                       const PdfRedactionHooks&) {
  throw std::runtime_error("cannot redact '" + path_text(input_path) +
                           "': this build of the program writes PDFs as text only");
}

bool ocr_available(std::string* why) {
  // `why` may be null when the caller wants only the answer.
  if (why) *why = "this build of the program has no OCR";
  return false;
}

std::vector<OcrPageResult> ocr_pdf_pages(const std::filesystem::path&,
                                         const std::vector<int>& pages, unsigned,
                                         const std::function<void(int)>&) {
  std::vector<OcrPageResult> results;
  // A problem per page instead of a throw, in the order asked: {2, 5} gives two results.
  for (const int page : pages) results.push_back({page, std::nullopt, "this build has no OCR"});
  return results;
}

bool text_layer_needs_check(const PageTextSurvey&) { return false; }

bool text_layer_misses_text(const PageTextSurvey&, std::u32string_view) { return false; }

struct PdfPageSurveyor::State {};

// The path is not opened, so a missing file raises no error here.
PdfPageSurveyor::PdfPageSurveyor(const std::filesystem::path&) {}

PdfPageSurveyor::~PdfPageSurveyor() = default;

std::optional<PageTextSurvey> PdfPageSurveyor::survey(int) { return std::nullopt; }

}  // namespace velmora
