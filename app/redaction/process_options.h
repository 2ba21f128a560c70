// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "documents/text_mask.h"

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
  // Where the spans each piece is written with come from: given the piece and the pipeline's
  // masking, returns what to write (a review's choice, or the pipeline's answer, recorded); may
  // throw, and the file then fails. None: the pipeline.
  std::function<MaskedText(std::u32string_view text, const SpanMask& pipeline)> piece_spans{};
  // Called when the pieces given so far are dropped and the file is read again from its start
  // (a .txt read again in another charset).
  std::function<void()> on_restart{};

  // What a .pdf input becomes (--pdf-output txt|pdf).
  PdfOutput pdf_output = PdfOutput::text;
  // Pages of a .pdf without text are read by OCR (--ocr on|off).
  bool ocr = true;
};

}  // namespace velmora
