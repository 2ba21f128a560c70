// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/pdf/pdf_masking.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/cancel_token.h"
#include "common/error.h"
#include "documents/output/output_target.h"
#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/piece_place.h"
#include "documents/txt/txt_files.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// What a kept partial output holds: "processed_x.txt holds pages 1-3 of 10".
std::string partial_pages_note(const fs::path& output_path, int pages, int count) {
  const std::string name = path_text(output_path.filename());
  const std::string of = count > 0 ? " of " + std::to_string(count) : "";
  if (pages == 0) {
    return name + (count > 0 ? " holds none of the " + std::to_string(count) + " pages"
                             : " holds no page");
  }
  if (pages == 1) return name + " holds page 1" + of;
  return name + " holds pages 1-" + std::to_string(pages) + of;
}

}  // namespace

PdfTextPages mask_pdf_text(const fs::path& input_path, const fs::path& output_path,
                           const TextMask& mask, const PdfReadLimits& limits,
                           const PdfTextOcr& ocr) {
  return mask_pdf_text(input_path, output_path, spans_of(mask), limits, ocr);
}

PdfTextPages mask_pdf_text(const fs::path& input_path, const fs::path& output_path,
                           const SpanMask& mask, const PdfReadLimits& limits,
                           const PdfTextOcr& ocr) {
  require_safe_output(input_path, output_path);
  const std::unique_ptr<BoundedPdfReader> pdf = open_bounded_pdf(input_path, limits, ocr);
  PdfTextPages pages;
  // Made when the first page has been read: a file that fails before that leaves no output.
  std::optional<OutputTextFile> output;
  int done = 0;  // pages read and, where they had text, written
  try {
    int page = 0;
    while (const std::optional<std::u32string> text = pdf->next_page()) {
      ++page;
      if (!output) output.emplace(output_path, input_path);
      if (text->empty()) {
        pages.without_text.push_back(page);
        done = page;
        continue;
      }
      if (pdf->read_by_ocr()) pages.read_by_ocr.push_back(page);
      note_piece_place(PiecePlace::on_page(static_cast<std::size_t>(page)));
      output->write(apply_spans(*text, mask(*text).spans));
      output->write(U"\n\n");
      done = page;
    }
  } catch (const OperationCancelled&) {
    throw;  // a stopped file leaves no output: the temporary file goes with `output`
  } catch (const std::exception& e) {
    // The pages written before the failure stay: the user gets them and the failure's message,
    // which says that the output is not the whole document.
    if (!output || !output->keep_partial()) throw;
    throw std::runtime_error(std::string(e.what()) + "; " +
                             partial_pages_note(output_path, done, pdf->page_count()));
  } catch (...) {
    if (output) output->keep_partial();
    throw;
  }
  if (!output) output.emplace(output_path, input_path);
  output->close();
  return pages;
}

std::vector<int> mask_pdf_file(const fs::path& input_path, const fs::path& output_path,
                               const SpanMask& mask, const PdfReadLimits& limits) {
  return mask_pdf_text(input_path, output_path, mask, limits).without_text;
}

std::vector<int> mask_pdf_file(const fs::path& input_path, const fs::path& output_path,
                               const TextMask& mask, const PdfReadLimits& limits) {
  return mask_pdf_text(input_path, output_path, mask, limits).without_text;
}

}  // namespace velmora
