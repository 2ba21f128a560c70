#include "documents/pdf/pdf_text_extractor.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <mutex>
#include <stdexcept>
#include <string_view>

#include "common/error.h"
#include "common/text.h"
#include "documents/txt/txt_files.h"

namespace velmora {
namespace {

// poppler prints its parser complaints about damaged files on the error stream; the failure
// reaches the user as an exception instead.
void silence_poppler() {
  static std::once_flag once;
  std::call_once(
      once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

PdfTextExtractor::PdfTextExtractor(const std::filesystem::path& path) {
  silence_poppler();
  // Opening it ourselves first gives the missing and unreadable cases their own messages.
  InputFile probe(path);
  const std::string prefix = "cannot open '" + path_text(path) + "': ";
  if (probe.read_up_to(1).empty()) throw std::runtime_error(prefix + "the file is empty");
  document_.reset(poppler::document::load_from_file(path.string()));
  if (!document_) {
    throw std::runtime_error(prefix + "it is not a readable PDF file (damaged or truncated)");
  }
  if (document_->is_locked()) {
    throw std::runtime_error(prefix + "the PDF is protected by a password");
  }
}

PdfTextExtractor::~PdfTextExtractor() = default;

int PdfTextExtractor::page_count() const { return document_->pages(); }

std::u32string PdfTextExtractor::page_text(int index) const {
  std::unique_ptr<poppler::page> page(document_->create_page(index));
  if (!page) return {};
  // The plain layout follows reading order (what pdftotext writes by default); the physical one
  // pads columns with spaces and the raw one follows the content stream.
  const poppler::byte_array utf8 =
      page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  std::u32string text = utf8_to_u32(std::string_view(utf8.data(), utf8.size()));
  // poppler ends every page with line feeds after the last line and a form feed as the page
  // break; they are layout markers, not page text, and a page of only those has no text.
  const std::size_t end = text.find_last_not_of(U"\n\f");
  text.erase(end == std::u32string::npos ? 0 : end + 1);
  return text;
}

}  // namespace velmora
