// Document processing: one input file into its masked "processed_" copy.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "common/error.h"
#include "common/logger.h"
#include "redaction/pdf_text_extractor.h"
#include "redaction/sensitive_filter.h"
#include "redaction/txt_charset.h"
#include "redaction/txt_files.h"
#include "redaction/txt_line_reader.h"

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

// One pass of .txt masking in `charset`: the input is opened (and its charset known to ICU) before
// the output is created or emptied.
void mask_txt(const SensitiveWordFilter& filter, const fs::path& input_path,
              const fs::path& output_path, const std::string& charset) {
  InputFile input(input_path);
  TxtLineReader reader(input.handle(), icu_charset_name(charset), path_text(input_path));
  // The first line is read before the output is created, so that an input that cannot be read
  // at all leaves an existing output alone.
  std::u32string line;
  bool more = reader.next_line(line);
  OutputTextFile output(output_path);
  for (; more; more = reader.next_line(line)) output.write(filter._replace_text(line));
  output.close();
}

}  // namespace

fs::path SensitiveWordFilter::process_file(const fs::path& input_path,
                                           const fs::path& output_dir) const {
  ensure_output_dir(output_dir);
  const fs::path file_name = input_path.filename();
  const fs::path output_path = output_dir / (fs::path("processed_") += file_name);
  const std::string extension = lower_extension(path_text(file_name));
  if (extension != ".txt" && extension != ".docx" && extension != ".pdf") {
    throw std::runtime_error("不支持的文件类型: " + extension);
  }
  // A .txt input is looked at by the charset choice first, which logs why it cannot be read.
  if (extension == ".txt") return process_txt(input_path, output_path);
  require_regular_file(input_path);
  if (extension == ".docx") return process_docx(input_path, output_path);
  return process_pdf(input_path, output_path);
}

fs::path SensitiveWordFilter::process_txt(const fs::path& input_path,
                                          const fs::path& output_path) const {
  std::string charset = "utf-8";
  try {
    charset = detect_file_charset(input_path);
  } catch (const std::exception& e) {
    logger().error(std::string("Error detecting encoding: ") + e.what());
  }
  try {
    mask_txt(*this, input_path, output_path, charset);
  } catch (const TxtDecodeError&) {
    logger().warning("Failed to decode with " + charset + ", falling back to gb18030");
    mask_txt(*this, input_path, output_path, "gb18030");
  }
  return output_path;
}

fs::path SensitiveWordFilter::process_pdf(const fs::path& input_path,
                                          const fs::path& output_path) const {
  fs::path text_path = output_path;
  text_path.replace_extension(".txt");
  const PdfTextExtractor pdf(input_path);
  OutputTextFile output(text_path);
  for (int page = 0; page < pdf.page_count(); ++page) {
    const std::u32string text = pdf.page_text(page);
    if (text.empty()) continue;
    output.write(_replace_text(text));
    output.write(U"\n\n");
  }
  output.close();
  return text_path;
}

}  // namespace velmora
