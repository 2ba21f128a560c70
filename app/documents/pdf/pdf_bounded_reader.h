// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

class CancelToken;

// How much a PDF may cost to read. A decompression bomb (a few kilobytes that inflate to
// gigabytes of page content) must end as a failed file, not as a program that swaps or never
// finishes; the bounds are far above what real documents of hundreds of pages need.
struct PdfReadLimits {
  // Memory of the reading process (its address space).
  std::uint64_t memory_bytes = std::uint64_t{1} << 30;
  // Wall-clock time to open the file and read its first page, and then to read each next page.
  std::chrono::seconds page_time{60};
  // Processor time for the whole document.
  std::chrono::seconds cpu_time{600};
  // UTF-8 bytes of one page's text (a dense page of small print holds some 10 kB).
  std::size_t page_text_bytes = std::size_t{16} << 20;
  // When given and cancelled, the page being read is given up at once (OperationCancelled).
  const CancelToken* cancel = nullptr;
};

// Whether pages without text are read by OCR (see ocr_pdf_pages) where it is available. A page
// that it cannot read, or where it finds nothing, keeps its empty text. A page whose text layer
// lies over a scan is read by OCR too, and gets what OCR read where its layer holds clearly less
// (see text_layer_needs_check).
struct PdfTextOcr {
  bool enabled = false;
  // Threads for OCR; 0 means one per available core.
  unsigned threads = 0;
  // Processor time that each page read by OCR adds to PdfReadLimits::cpu_time.
  std::chrono::seconds cpu_per_page{60};
  // Memory that each OCR thread adds to PdfReadLimits::memory_bytes (its language data and
  // image).
  std::uint64_t memory_per_thread = std::uint64_t{384} << 20;
};

// The pages of one PDF, read one after another in document order.
class BoundedPdfReader {
 public:
  virtual ~BoundedPdfReader() = default;
  // The text of the next page as PdfTextExtractor::page_text gives it, or what OCR read on it, or
  // nothing after the last page. Throws std::runtime_error naming the file when the page cannot be
  // read or a bound is hit; no page follows then.
  virtual std::optional<std::u32string> next_page() = 0;
  // The number of pages of the document, or 0 when the reader does not know it.
  virtual int page_count() const { return 0; }
  // Whether the page next_page() gave last is what OCR read.
  virtual bool read_by_ocr() const = 0;
};

// Opens the PDF at `path` for reading within `limits`. It is read by the helper program
// velmora-pdftext (beside the program, or in the build tree; on Windows inside a job object), so
// that a hostile or damaged file can neither exhaust this process nor crash it. Throws
// std::runtime_error naming the file when it cannot be opened (see PdfTextExtractor), a bound is
// hit while opening it, or the helper is missing. With `ocr`, the helper reads the pages without
// text by OCR (rendering them there too), all together once it has read the others, with more time
// and memory for each page and thread.
std::unique_ptr<BoundedPdfReader> open_bounded_pdf(const std::filesystem::path& path,
                                                   const PdfReadLimits& limits = {},
                                                   const PdfTextOcr& ocr = {});

// The same reader in this process, with only the page text size bounded: the fallback where no
// helper process can be run.
std::unique_ptr<BoundedPdfReader> open_pdf_in_process(const std::filesystem::path& path,
                                                      const PdfReadLimits& limits = {},
                                                      const PdfTextOcr& ocr = {});

}  // namespace velmora
