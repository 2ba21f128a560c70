#ifdef _WIN32
#include "documents/pdf/pdf_bounded_reader.h"

namespace velmora {

// No helper process here yet: the file is read in this process, bounded in page text size only.
std::unique_ptr<BoundedPdfReader> open_bounded_pdf(const std::filesystem::path& path,
                                                   const PdfReadLimits& limits,
                                                   const PdfTextOcr& ocr) {
  return open_pdf_in_process(path, limits, ocr);
}

}  // namespace velmora
#endif
