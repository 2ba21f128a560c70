#include "documents/pdf/pdf_masking.h"

#include <string>

#include "documents/pdf/pdf_text_extractor.h"
#include "documents/txt/txt_files.h"

namespace velmora {
namespace fs = std::filesystem;

std::vector<int> mask_pdf_file(const fs::path& input_path, const fs::path& output_path,
                               const TextMask& mask) {
  std::vector<int> without_text;
  const PdfTextExtractor pdf(input_path);
  OutputTextFile output(output_path);
  for (int page = 0; page < pdf.page_count(); ++page) {
    const std::u32string text = pdf.page_text(page);
    if (text.empty()) {
      without_text.push_back(page + 1);
      continue;
    }
    output.write(mask(text));
    output.write(U"\n\n");
  }
  output.close();
  return without_text;
}

}  // namespace velmora
