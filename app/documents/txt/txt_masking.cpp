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
// the output is created or emptied. With `fail_on_invalid`, undecodable bytes throw
// TxtDecodeError instead of becoming U+FFFD.
void mask_in_charset(const fs::path& input_path, const fs::path& output_path,
                     const std::string& charset, const SpanMask& mask, bool fail_on_invalid) {
  InputFile input(input_path);
  TxtLineReader reader(input.handle(), icu_charset_name(charset), path_text(input_path),
                       fail_on_invalid);
  // The first line is read before the output is created, so that an input that cannot be read
  // at all leaves an existing output alone.
  std::u32string line;
  bool more = reader.next_line(line);
  OutputTextFile output(output_path);
  try {
    for (; more; more = reader.next_line(line)) output.write(apply_spans(line, mask(line).spans));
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
  mask_txt_file(input_path, output_path, spans_of(mask));
}

void mask_txt_file(const fs::path& input_path, const fs::path& output_path, const SpanMask& mask) {
  require_safe_output(input_path, output_path);
  CharsetChoice choice{"utf-8", false};
  try {
    choice = detect_file_charset(input_path);
  } catch (const std::exception& e) {
    logger().error(std::string("Error detecting encoding: ") + e.what());
  }
  // A file chosen as UTF-8 on a well-formed sample (ASCII or UTF-8) may still be GB18030 further
  // on, where the sample could not see it: Chinese after a long ASCII header. Such a file is read
  // strictly, and an undecodable byte sends it to GB18030 if the whole file reads so there.
  const bool watch_for_gb18030 = choice.clean_utf8_sample;
  try {
    mask_in_charset(input_path, output_path, choice.charset, mask, watch_for_gb18030);
  } catch (const TxtDecodeError&) {
    if (watch_for_gb18030 && !file_decodes_strictly(input_path, "GB18030")) {
      // Stray bytes in a UTF-8 file, not another charset: they become U+FFFD like anywhere else.
      mask_in_charset(input_path, output_path, choice.charset, mask, false);
      return;
    }
    logger().warning("Failed to decode with " + choice.charset + ", falling back to gb18030");
    mask_in_charset(input_path, output_path, "gb18030", mask, false);
  }
}

}  // namespace velmora
