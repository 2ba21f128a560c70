// Document processing: one input file into its masked "processed_" copy.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "common/error.h"
#include "documents/docx/docx_masking.h"
#include "documents/output/output_target.h"
#include "documents/pdf/pdf_masking.h"
#include "documents/txt/txt_files.h"
#include "documents/txt/txt_masking.h"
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

}  // namespace

fs::path SensitiveWordFilter::_process_document(const fs::path& input_path,
                                                const fs::path& output_dir,
                                                MaskCounts* counts) const {
  ensure_output_dir(output_dir);
  const fs::path file_name = input_path.filename();
  const fs::path output_path = output_dir / (fs::path("processed_") += file_name);
  const std::string extension = lower_extension(path_text(file_name));
  if (extension != ".txt" && extension != ".docx" && extension != ".pdf") {
    throw std::runtime_error("不支持的文件类型: " + extension);
  }
  // A .txt input is looked at by the charset choice first, which logs why it cannot be read.
  if (extension == ".txt") return process_txt(input_path, output_path, counts);
  require_regular_file(input_path);
  if (extension == ".docx") return process_docx(input_path, output_path, counts);
  return process_pdf(input_path, output_path, counts);
}

fs::path SensitiveWordFilter::process_txt(const fs::path& input_path, const fs::path& output_path,
                                          MaskCounts* counts) const {
  mask_txt_file(input_path, output_path, text_mask(counts));
  return output_path;
}

fs::path SensitiveWordFilter::process_docx(const fs::path& input_path, const fs::path& output_path,
                                           MaskCounts* counts) const {
  // Refused before the document is read, not only when it is saved.
  require_safe_output(input_path, output_path);
  mask_docx_file(input_path, output_path, text_mask(counts));
  return output_path;
}

fs::path SensitiveWordFilter::process_pdf(const fs::path& input_path, const fs::path& output_path,
                                          MaskCounts* counts) const {
  fs::path text_path = output_path;
  text_path.replace_extension(".txt");
  mask_pdf_file(input_path, text_path, text_mask(counts));
  return text_path;
}

TextMask SensitiveWordFilter::text_mask(MaskCounts* counts) const {
  return [this, counts](std::u32string_view text) { return _replace_text(text, counts); };
}

}  // namespace velmora
