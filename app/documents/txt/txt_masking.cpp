#include "documents/txt/txt_masking.h"

#include <exception>
#include <string>

#include "common/error.h"
#include "common/logger.h"
#include "documents/output/output_target.h"
#include "documents/txt/txt_charset.h"
#include "documents/txt/txt_files.h"
#include "documents/txt/txt_line_reader.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// One pass of .txt masking in `charset`: the input is opened (and its charset known to ICU) before
// the output is created or emptied.
void mask_in_charset(const fs::path& input_path, const fs::path& output_path,
                     const std::string& charset, const TextMask& mask) {
  InputFile input(input_path);
  TxtLineReader reader(input.handle(), icu_charset_name(charset), path_text(input_path));
  // The first line is read before the output is created, so that an input that cannot be read
  // at all leaves an existing output alone.
  std::u32string line;
  bool more = reader.next_line(line);
  OutputTextFile output(output_path);
  try {
    for (; more; more = reader.next_line(line)) output.write(mask(line));
  } catch (const TxtDecodeError&) {
    throw;  // read again from the start in another charset: this pass's text is dropped
  } catch (...) {
    output.keep_partial();
    throw;
  }
  output.close();
}

}  // namespace

void mask_txt_file(const fs::path& input_path, const fs::path& output_path, const TextMask& mask) {
  require_safe_output(input_path, output_path);
  std::string charset = "utf-8";
  try {
    charset = detect_file_charset(input_path);
  } catch (const std::exception& e) {
    logger().error(std::string("Error detecting encoding: ") + e.what());
  }
  try {
    mask_in_charset(input_path, output_path, charset, mask);
  } catch (const TxtDecodeError&) {
    logger().warning("Failed to decode with " + charset + ", falling back to gb18030");
    mask_in_charset(input_path, output_path, "gb18030", mask);
  }
}

}  // namespace velmora
