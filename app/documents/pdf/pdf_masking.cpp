#include "documents/pdf/pdf_masking.h"

#include <optional>
#include <string>

#include "documents/output/output_target.h"
#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/txt/txt_files.h"

namespace velmora {
namespace fs = std::filesystem;
PdfTextPages mask_pdf_text(const fs::path& input_path, const fs::path& output_path,
                           const TextMask& mask, const PdfReadLimits& limits,
                           const PdfTextOcr& ocr) {
  require_safe_output(input_path, output_path);
  const std::unique_ptr<BoundedPdfReader> pdf = open_bounded_pdf(input_path, limits, ocr);
  PdfTextPages pages;
  // Made when the first page has been read: a file that fails before that leaves no output.
  std::optional<OutputTextFile> output;
  try {
    int page = 0;
    while (const std::optional<std::u32string> text = pdf->next_page()) {
      ++page;
      if (!output) output.emplace(output_path);
      if (text->empty()) {
        pages.without_text.push_back(page);
        continue;
      }
      if (pdf->read_by_ocr()) pages.read_by_ocr.push_back(page);
      output->write(mask(*text));
      output->write(U"\n\n");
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
