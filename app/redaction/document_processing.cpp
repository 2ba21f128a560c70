// SPDX-License-Identifier: AGPL-3.0-or-later
// Document processing: one input file into its masked "processed_" copy.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/cancel_token.h"
#include "common/error.h"
#include "common/logger.h"
#include "common/text.h"
#include "documents/docx/docx_masking.h"
#include "documents/docx/leak_report_text.h"
#include "documents/output/output_target.h"
#include "documents/pdf/pdf_masking.h"
#include "documents/pdf/pdf_redaction.h"
#include "documents/txt/txt_files.h"
#include "documents/txt/txt_masking.h"
#include "redaction/mask_counts.h"
#include "redaction/run_snapshot.h"
#include "redaction/sensitive_filter.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// The extension from the last dot, lower-cased; none when the name has no dot or when its only
// dots lead it (".txt" as a whole name is a hidden file, not an extension).
std::string lower_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find_first_not_of('.') > dot) return "";
  std::string lower;
  // The root locale: a Turkish or Lithuanian user locale must not change how ".INI" reads.
  icu::UnicodeString::fromUTF8(name.substr(dot))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  return lower;
}

void ensure_output_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (fs::exists(fs::symlink_status(dir, ec))) {
    throw std::runtime_error("cannot use '" + path_text(dir) +
                             "' as the output directory: it is not a directory");
  }
  fs::create_directories(dir, ec);
  if (ec) {
    throw std::runtime_error("cannot create the output directory '" + path_text(dir) +
                             "': " + ec.message());
  }
}

// Page numbers as ranges: "3", "1-4, 7".
std::string page_ranges(const std::vector<int>& pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(pages[i]);
    if (j > i) out += "-" + std::to_string(pages[j]);
    i = j + 1;
  }
  return out;
}

// Logs `message` at WARNING and keeps it for the file's summary.
void warn(const std::string& message, std::vector<std::string>* warnings) {
  logger().warning(message);
  if (warnings) warnings->push_back(message);
}

// Where the leak scan of a .docx found something, as places and counts: the text itself must
// never reach the log.
void report_leaks(const DocxLeaks& leaks, const fs::path& output_path,
                  std::vector<std::string>* warnings) {
  for (const std::string& line : docx_leak_report(leaks, path_text(output_path.filename()))) {
    warn(line, warnings);
  }
}

}  // namespace

fs::path SensitiveWordFilter::_process_document(const fs::path& input_path,
                                                const fs::path& output_dir, MaskCounts* counts,
                                                const ProcessOptions& options,
                                                std::vector<std::string>* warnings) const {
  ensure_output_dir(output_dir);
  const fs::path file_name = input_path.filename();
  const fs::path output_path =
      output_dir / options.output_name.value_or(fs::path("processed_") += file_name);
  const std::string extension = lower_extension(path_text(file_name));
  if (extension != ".txt" && extension != ".docx" && extension != ".pdf") {
    throw std::runtime_error("不支持的文件类型: " + extension);
  }
  try {
    // A .txt input is checked as the charset choice opens it.
    if (extension == ".txt") return process_txt(input_path, output_path, counts, warnings, options);
    require_regular_file(input_path);
    if (extension == ".docx") {
      return process_docx(input_path, output_path, counts, options, warnings);
    }
    return process_pdf(input_path, output_path, counts, warnings, options);
  } catch (const std::bad_alloc&) {
    // A piece of text (a line, a paragraph, a page) is masked whole and must fit in memory.
    throw std::runtime_error("cannot process '" + path_text(input_path) +
                             "': not enough memory to hold one of its lines or paragraphs");
  }
}

fs::path SensitiveWordFilter::process_txt(const fs::path& input_path, const fs::path& output_path,
                                          MaskCounts* counts, std::vector<std::string>* warnings,
                                          const ProcessOptions& options) const {
  // Counted pass by pass: a pass that is dropped for a reading in another charset is not counted.
  MaskCounts pass_counts;
  TxtMaskEvents events;
  events.restart = [&pass_counts, &options] {
    pass_counts = MaskCounts();
    if (options.on_restart) options.on_restart();
  };
  events.warnings = warnings;
  mask_txt_file(input_path, output_path, piece_mask(&pass_counts, options), events);
  if (counts) *counts += pass_counts;
  return output_path;
}

fs::path SensitiveWordFilter::process_docx(const fs::path& input_path, const fs::path& output_path,
                                           MaskCounts* counts, const ProcessOptions& options,
                                           std::vector<std::string>* warnings) const {
  // Refused before the document is read, not only when it is saved.
  require_safe_output(input_path, output_path);
  DocxMaskOptions docx_options;
  docx_options.thorough = options.thorough;
  // The scan looks with the run's tables, the ones the file was masked with.
  const RunSnapshot tables = options.tables ? *options.tables : snapshot();
  docx_options.leak_scan = [this, tables](std::u32string_view text) {
    return _count_unmasked(text, tables);
  };
  const DocxLeaks leaks =
      mask_docx_file(input_path, output_path, piece_mask(counts, options), docx_options);
  report_leaks(leaks, output_path, warnings);
  return output_path;
}

fs::path SensitiveWordFilter::process_pdf(const fs::path& input_path, const fs::path& output_path,
                                          MaskCounts* counts, std::vector<std::string>* warnings,
                                          const ProcessOptions& options) const {
  const std::string input_name = path_text(input_path.filename());
  auto log_ocr = [&](const std::vector<int>& pages) {
    for (const int page : pages) {
      logger().info("page " + std::to_string(page) + " of " + input_name + " was read by OCR");
    }
  };
  if (options.pdf_output == PdfOutput::pdf) {
    PdfRedactionOptions redaction;
    redaction.ocr = options.ocr;
    redaction.limits.cancel = options.cancel;
    const PdfRedactionReport report =
        redact_pdf_file(input_path, output_path, span_mask(counts, options), redaction);
    log_ocr(report.ocr_pages);
    const std::string output_name = path_text(output_path.filename());
    if (!report.unread_pages.empty()) {
      const std::size_t n = report.unread_pages.size();
      warn(output_name + ": " + (n == 1 ? "page " : "pages ") + page_ranges(report.unread_pages) +
               " of " + input_name + (n == 1 ? " has" : " have") +
               " no text to read (scanned images?) and " + (n == 1 ? "is" : "are") +
               " in the output unmasked; turn on OCR to read them",
           warnings);
    }
    if (!report.removed.empty()) {
      warn(output_name + ": removed " + english_list(report.removed) + " from the PDF", warnings);
    }
    return output_path;
  }
  fs::path text_path = output_path;
  text_path.replace_extension(".txt");
  PdfReadLimits limits;
  limits.cancel = options.cancel;
  const PdfTextPages pages = mask_pdf_text(input_path, text_path, span_mask(counts, options),
                                           limits, PdfTextOcr{.enabled = options.ocr});
  log_ocr(pages.read_by_ocr);
  const std::vector<int>& unread = pages.without_text;
  if (!unread.empty()) {
    // A scanned page is an image: whatever it shows is neither read nor masked nor written.
    warn(path_text(text_path.filename()) + ": " + (unread.size() == 1 ? "page " : "pages ") +
             page_ranges(unread) + " of " + input_name + (unread.size() == 1 ? " has" : " have") +
             " no text to read (scanned images?) and " + (unread.size() == 1 ? "is" : "are") +
             " not in the output",
         warnings);
  }
  return text_path;
}

SpanMask SensitiveWordFilter::span_mask(MaskCounts* counts, const ProcessOptions& options) const {
  const SpanMask pipeline = [this, tables = options.tables](std::u32string_view text) {
    return tables ? mask_text(text, *tables) : mask_text(text);
  };
  // Copied: the writer may keep the function for as long as it likes.
  return [counts, pipeline, piece_spans = options.piece_spans, cancel = options.cancel,
          on_piece = options.on_piece](std::u32string_view text) {
    if (cancel) cancel->throw_if_cancelled();
    MaskedText masked = piece_spans ? piece_spans(text, pipeline) : pipeline(text);
    if (counts) *counts += count_spans(masked.spans);
    if (on_piece) on_piece();
    return masked;
  };
}

PieceMask SensitiveWordFilter::piece_mask(MaskCounts* counts, const ProcessOptions& options) const {
  if (options.piece_spans) {
    // A review's choices apply to the spans of the piece as it was.
    return [mask = span_mask(counts, options)](std::u32string piece) { return mask(piece); };
  }
  return [this, counts, tables = options.tables, cancel = options.cancel,
          on_piece = options.on_piece](std::u32string piece) {
    if (cancel) cancel->throw_if_cancelled();
    MaskedText masked = _mask(std::move(piece), tables ? *tables : snapshot(), true, nullptr, true);
    if (counts) *counts += count_spans(masked.spans);
    if (on_piece) on_piece();
    return masked;
  };
}

TextMask SensitiveWordFilter::text_mask(MaskCounts* counts, const ProcessOptions& options) const {
  return [mask = span_mask(counts, options)](std::u32string_view text) {
    return std::move(mask(text).text);
  };
}

}  // namespace velmora
