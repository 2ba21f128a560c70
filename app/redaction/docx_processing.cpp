/*
 * Masks a .docx by reading its main part from the package, passing the paragraph text through the
 * filter's replacement, and saving the package to the output path with that part swapped for the
 * rewritten XML.
 */
#include "redaction/docx_document.h"
#include "redaction/docx_package.h"
#include "redaction/sensitive_filter.h"

namespace velmora {
namespace fs = std::filesystem;

fs::path SensitiveWordFilter::process_docx(const fs::path& input_path,
                                           const fs::path& output_path) const {
  static constexpr std::string_view kMainPart = "word/document.xml";
  DocxPackage package(input_path);
  DocxDocument document(package.read(kMainPart), input_path);
  document.rewrite_paragraphs([this](std::u32string_view text) { return _replace_text(text); });
  package.save_with_replacement(output_path, kMainPart, document.xml());
  return output_path;
}

}  // namespace velmora
