#include "documents/docx/docx_masking.h"

#include <optional>
#include <string>
#include <string_view>

#include "documents/docx/docx_document.h"
#include "documents/docx/docx_link_target.h"
#include "documents/docx/docx_package.h"
#include "documents/docx/docx_relationships.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDefaultMainPart = "word/document.xml";
constexpr std::string_view kPackageRelationships = "_rels/.rels";
constexpr std::string_view kMainPartTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",  // Strict
};

// The main document part is whatever the package's officeDocument relationship points to (Word
// Online writes word/document22.xml, for one). A package without relationships is read the way
// most are laid out.
std::string main_part(DocxPackage& package, const fs::path& input) {
  if (!package.contains(kPackageRelationships)) return std::string(kDefaultMainPart);
  const DocxRelationships relationships(package.read(kPackageRelationships),
                                        std::string(kPackageRelationships), "", input);
  for (const std::string_view type : kMainPartTypes) {
    if (const auto target = relationships.internal_target(type)) {
      // Part names may reach the relationship percent-encoded.
      if (!package.contains(*target) && package.contains(percent_decoded(*target))) {
        return percent_decoded(*target);
      }
      return *target;
    }
  }
  return std::string(kDefaultMainPart);
}

}  // namespace

void mask_docx_file(const fs::path& input_path, const fs::path& output_path, const TextMask& mask) {
  DocxPackage package(input_path);
  const std::string main = main_part(package, input_path);
  DocxDocument document(package.read(main), input_path, main);
  // The targets of the document's hyperlinks are in its relationships.
  const std::string links_part = DocxRelationships::part_for(main);
  std::optional<DocxRelationships> links;
  if (package.contains(links_part)) {
    links.emplace(package.read(links_part), links_part, main, input_path);
  }
  document.rewrite_paragraphs(mask, links ? &*links : nullptr);
  // Entries are copied as stored; one that is already damaged must not pass as sound.
  package.verify_entries();
  DocxReplacements replacements{{main, document.xml()}};
  if (links && links->changed()) replacements.emplace(links_part, links->xml());
  package.save_with_replacement(output_path, replacements);
}

}  // namespace velmora
