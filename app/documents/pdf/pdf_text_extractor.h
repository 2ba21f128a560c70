#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace poppler {
class document;
}

namespace velmora {

// An open PDF whose pages yield their text in reading order (poppler). Not thread-safe.
class PdfTextExtractor {
 public:
  // Opens the PDF at `path`. Throws std::runtime_error naming the file when it is missing, not a
  // regular file, not a readable PDF (damaged, truncated, another format) or locked by a password.
  explicit PdfTextExtractor(const std::filesystem::path& path);
  ~PdfTextExtractor();
  PdfTextExtractor(const PdfTextExtractor&) = delete;
  PdfTextExtractor& operator=(const PdfTextExtractor&) = delete;

  // The number of pages.
  int page_count() const;
  // The text of page `index` (0-based), lines separated by line feeds, without the trailing line
  // feeds and page break poppler adds; empty when the page has no text or cannot be read.
  std::u32string page_text(int index) const;

 private:
  std::unique_ptr<poppler::document> document_;
};

}  // namespace velmora
