#include "documents/pdf/pdf_masking.h"

#include <string>

#include "documents/pdf/pdf_text_extractor.h"
#include "documents/txt/txt_files.h"

namespace velmora {
namespace fs = std::filesystem;

void mask_pdf_file(const fs::path& input_path, const fs::path& output_path, const TextMask& mask) {
  const PdfTextExtractor pdf(input_path);
  OutputTextFile output(output_path);
  for (int page = 0; page < pdf.page_count(); ++page) {
    const std::u32string text = pdf.page_text(page);
    if (text.empty()) continue;
    output.write(mask(text));
    output.write(U"\n\n");
  }
  output.close();
}

}  // namespace velmora
