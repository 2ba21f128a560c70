#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace velmora {

class CancelToken;
struct RunSnapshot;

// What a .pdf input becomes.
enum class PdfOutput {
  text,  // "processed_x.txt": the masked text of its pages
  pdf,   // "processed_x.pdf": the PDF itself, the masked text removed under black boxes
};

// What a run asks of process_file beyond the default processing.
struct ProcessOptions {
  // Thorough mode for .docx: every place of the document's inventory is masked, anonymised or
  // removed, not only the body's paragraphs and tables (see DocxMaskOptions).
  bool thorough = false;

  // The plumbing of a batch run (see BatchRun); all of it borrowed, and optional.
  // The tables to mask with; none: the filter's current ones, taken afresh for every piece.
  const RunSnapshot* tables = nullptr;
  // The output's file name in the output directory, as the run decided it; none: "processed_"
  // followed by the input's name (with ".txt" for a PDF).
  std::optional<std::filesystem::path> output_name{};
  // Looked at before every piece of text and while a PDF page is read: once cancelled, the file
  // fails with OperationCancelled and leaves no output.
  const CancelToken* cancel = nullptr;
  // Called on the processing thread after every piece of text is masked (a line, a paragraph, a
  // page).
  std::function<void()> on_piece{};

  // What a .pdf input becomes (--pdf-output txt|pdf).
  PdfOutput pdf_output = PdfOutput::text;
  // Pages of a .pdf without text are read by OCR (--ocr on|off).
  bool ocr = true;
};

}  // namespace velmora
