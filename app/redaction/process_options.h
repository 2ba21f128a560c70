#pragma once

namespace velmora {

// What a .pdf input becomes.
enum class PdfOutput {
  text,  // "processed_x.txt": the masked text of its pages
  pdf,   // "processed_x.pdf": the PDF itself, the masked text removed under black boxes
};

// What a run asks of process_file beyond the default processing.
struct ProcessOptions {
  // Thorough mode for .docx: the headers, footers, footnotes, endnotes, comments, text boxes,
  // block-level content controls, nested tables and document properties are masked too, and the
  // authors of comments and tracked changes become "***" (see DocxMaskOptions).
  bool thorough = false;
  // What a .pdf input becomes (--pdf-output txt|pdf).
  PdfOutput pdf_output = PdfOutput::text;
  // Pages of a .pdf without text are read by OCR (--ocr on|off).
  bool ocr = true;
};

}  // namespace velmora
