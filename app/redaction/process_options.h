#pragma once

namespace velmora {

// What a run asks of process_file beyond the default processing.
struct ProcessOptions {
  // Thorough mode for .docx: the headers, footers, footnotes, endnotes, comments, text boxes,
  // block-level content controls, nested tables and document properties are masked too, and the
  // authors of comments and tracked changes become "***" (see DocxMaskOptions).
  bool thorough = false;
};

}  // namespace velmora
