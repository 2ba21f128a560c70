#include "documents/docx/docx_masking.h"

#include <string_view>

#include "documents/docx/docx_document.h"
#include "documents/docx/docx_package.h"

namespace velmora {
namespace fs = std::filesystem;

void mask_docx_file(const fs::path& input_path, const fs::path& output_path, const TextMask& mask) {
  static constexpr std::string_view kMainPart = "word/document.xml";
  DocxPackage package(input_path);
  DocxDocument document(package.read(kMainPart), input_path);
  document.rewrite_paragraphs(mask);
  package.save_with_replacement(output_path, kMainPart, document.xml());
}

}  // namespace velmora
