// SPDX-License-Identifier: AGPL-3.0-or-later
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cancel_token.h"
#include "common/text.h"
#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/pdf/pdf_ocr.h"
#include "documents/pdf/pdf_read_messages.h"
#include "documents/pdf/pdf_text_extractor.h"
#include "documents/pdf/pdf_text_layer.h"

namespace velmora {
namespace {

// Hands out a PDF's text page by page inside the calling process, with no helper process or pipe.
// Each call to next_page takes the extractor's text for one page, lets OCR replace it where that
// text is empty or doubtful, and checks its size before returning it. read_by_ocr tells of the
// page last returned, so it is asked before the next call.
class InProcessPdfReader final : public BoundedPdfReader {
 public:
  InProcessPdfReader(const std::filesystem::path& path, const PdfReadLimits& limits,
                     const PdfTextOcr& ocr)
      : path_(path), limits_(limits), ocr_(ocr), pdf_(path) {}

  std::optional<std::u32string> next_page() override {
    if (next_ >= pdf_.page_count()) return std::nullopt;
    if (limits_.cancel) limits_.cancel->throw_if_cancelled();
    // The extractor counts pages from 0; after the increment next_ is the same page counted from
    // 1, as the survey and OCR calls below take it: the first page is read as 0 and surveyed as 1.
    std::u32string text = pdf_.page_text(next_++);
    by_ocr_ = false;
    // As in the helper: pages without text, and those whose text layer over a scan may hold less
    // than the scan shows, are read by OCR.
    std::optional<PageTextSurvey> layer;
    if (!text.empty() && ocr_.enabled) {
      if (!surveyor_) surveyor_.emplace(path_);
      layer = surveyor_->survey(next_);
      // From here a set layer means that the page has text which OCR must check.
      if (layer && !text_layer_needs_check(*layer)) layer.reset();
    }
    if ((text.empty() || layer) && ocr_.enabled) {
      std::vector<OcrPageResult> read = ocr_pdf_pages(path_, {next_}, 1);
      // An empty OCR result never replaces the page's text, and existing text gives way only when
      // the comparison finds something missing from it.
      if (read.front().text && !read.front().text->text.empty() &&
          (!layer || text_layer_misses_text(*layer, read.front().text->text))) {
        text = std::move(read.front().text->text);
        by_ocr_ = true;
      }
    }
    // The bound is in bytes, so the text is measured as UTF-8, not in code points: 1000 characters
    // of two bytes each count as 2000.
    if (u32_to_utf8(text).size() > limits_.page_text_bytes) {
      next_ = pdf_.page_count();
      throw std::runtime_error(page_too_large_message(path_, next_, limits_));
    }
    return text;
  }
  int page_count() const override { return pdf_.page_count(); }

  bool read_by_ocr() const override { return by_ocr_; }

 private:
  std::filesystem::path path_;
  PdfReadLimits limits_;
  PdfTextOcr ocr_;
  PdfTextExtractor pdf_;
  // Made at the first page that needs a survey, then kept for later pages.
  std::optional<PdfPageSurveyor> surveyor_;
  int next_ = 0;
  bool by_ocr_ = false;
};

}  // namespace

std::unique_ptr<BoundedPdfReader> open_pdf_in_process(const std::filesystem::path& path,
                                                      const PdfReadLimits& limits,
                                                      const PdfTextOcr& ocr) {
  return std::make_unique<InProcessPdfReader>(path, limits, ocr);
}

}  // namespace velmora
