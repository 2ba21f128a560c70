#pragma once

namespace velmora {

// What a run asks of process_file beyond the default processing.
struct ProcessOptions {
  // Thorough mode for .docx: every place of the document's inventory is masked, anonymised or
  // removed, not only the body's paragraphs and tables (see DocxMaskOptions).
  bool thorough = false;
};

}  // namespace velmora
