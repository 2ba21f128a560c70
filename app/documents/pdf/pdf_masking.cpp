#include "documents/pdf/pdf_masking.h"

#include <optional>
#include <string>

#include "documents/output/output_target.h"
#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/pdf/pdf_ocr.h"
#include "documents/txt/txt_files.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// A page read, waiting for the pages before it: its text, or none while OCR is to read it.
struct Pending {
  int page;
  std::optional<std::u32string> text;
};

}  // namespace

PdfTextPages mask_pdf_text(const fs::path& input_path, const fs::path& output_path,
                           const TextMask& mask, const PdfReadLimits& limits,
                           const PdfTextOcr& ocr) {
  require_safe_output(input_path, output_path);
  const std::unique_ptr<BoundedPdfReader> pdf = open_bounded_pdf(input_path, limits);
  PdfTextPages pages;
  // Made when the first page has been read: a file that fails before that leaves no output.
  std::optional<OutputTextFile> output;
  // Once a page waits for OCR, the pages after it wait too, so that the output keeps page order.
  std::vector<Pending> pending;
  auto write = [&](const std::u32string& text) {
    output->write(mask(text));
    output->write(U"\n\n");
  };
  try {
    int page = 0;
    while (std::optional<std::u32string> text = pdf->next_page()) {
      ++page;
      if (!output) output.emplace(output_path);
      if (text->empty() && ocr.enabled) {
        pending.push_back({page, std::nullopt});
      } else if (!pending.empty()) {
        pending.push_back({page, std::move(*text)});
      } else if (text->empty()) {
        pages.without_text.push_back(page);
      } else {
        write(*text);
      }
    }
    std::vector<int> to_read;
    for (const Pending& p : pending) {
      if (!p.text) to_read.push_back(p.page);
    }
    std::vector<OcrPageResult> read = ocr_pdf_pages(input_path, to_read, ocr.threads);
    std::size_t next = 0;
    for (Pending& p : pending) {
      if (!p.text) {
        OcrPageResult& result = read[next++];
        if (!result.text || result.text->text.empty()) {
          pages.without_text.push_back(p.page);
          continue;
        }
        pages.read_by_ocr.push_back(p.page);
        p.text = std::move(result.text->text);
      }
      if (!p.text->empty())
        write(*p.text);
      else
        pages.without_text.push_back(p.page);
    }
  } catch (...) {
    // The pages written before the failure stay: the user gets them and the failure's message.
    if (output) output->keep_partial();
    throw;
  }
  if (!output) output.emplace(output_path);
  output->close();
  return pages;
}

std::vector<int> mask_pdf_file(const fs::path& input_path, const fs::path& output_path,
                               const TextMask& mask, const PdfReadLimits& limits) {
  return mask_pdf_text(input_path, output_path, mask, limits).without_text;
}

}  // namespace velmora
