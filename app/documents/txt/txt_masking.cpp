// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/txt/txt_masking.h"

#include <charconv>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/cancel_token.h"
#include "common/error.h"
#include "common/logger.h"
#include "documents/output/output_target.h"
#include "documents/txt/txt_charset.h"
#include "documents/txt/txt_files.h"
#include "documents/txt/txt_line_reader.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

// What a kept partial output holds: "processed_a.txt holds lines 1-120 only".
std::string partial_note(const fs::path& output_path, std::size_t lines) {
  const std::string name = path_text(output_path.filename());
  if (lines == 0) return name + " is empty";
  if (lines == 1) return name + " holds line 1 only";
  return name + " holds lines 1-" + std::to_string(lines) + " only";
}

// A line is masked whole, so it must fit in memory with its masked form.
std::runtime_error too_long(const fs::path& input_path, std::size_t line) {
  return std::runtime_error("cannot process '" + path_text(input_path) +
                            "': not enough memory to hold line " + std::to_string(line));
}

// One pass of .txt masking in `charset`: the input is opened (and its charset known to ICU) before
// the output is created or emptied. Undecodable bytes become U+FFFD. With `watch_for_gb18030`, a
// pass that replaced any is kept only when the file does not read better as GB18030: false then,
// and the pass's output is dropped. A NUL character outside UTF-16 and UTF-32 is no text: the
// file fails as not a text file, and nothing of it is written. `first_replaced_line`: the number
// of the first line written with a U+FFFD for undecodable bytes, 0 when there is none.
bool mask_in_charset(const fs::path& input_path, const fs::path& output_path,
                     const std::string& charset, const PieceMask& mask, bool watch_for_gb18030,
                     std::size_t& first_replaced_line) {
  first_replaced_line = 0;
  InputFile input(input_path);
  TxtLineReader reader(input.handle(), icu_charset_name(charset), path_text(input_path), false,
                       input.size());
  const bool nul_is_text = is_wide_charset(charset);
  const auto check = [&](const std::u32string& line) {
    if (!nul_is_text && line.find(U'\0') != std::u32string::npos) {
      throw NotTextFileError("cannot read '" + path_text(input_path) +
                             "' as text: it holds NUL bytes outside UTF-16 or UTF-32 text, so it "
                             "is not a text file");
    }
  };
  // The first line is read before the output is created, so that an input that cannot be read
  // at all leaves an existing output alone.
  std::u32string line;
  bool more = false;
  try {
    more = reader.next_line(line);
  } catch (const std::bad_alloc&) {
    throw too_long(input_path, 1);
  }
  if (more) check(line);
  OutputTextFile output(output_path, input_path);
  std::size_t lines = 0;
  try {
    for (; more; ++lines, more = reader.next_line(line)) {
      check(line);
      // The decoder reads ahead of the line delivered: the line named is the first that holds a
      // replacement character once one was made, not the one being read when it was made.
      if (!first_replaced_line && reader.replaced_bytes() &&
          line.find(U'\uFFFD') != std::u32string::npos) {
        first_replaced_line = lines + 1;
      }
      // The line is handed over: the mask may mask it where it lies.
      output.write(mask(std::move(line)).text);
    }
  } catch (const std::bad_alloc&) {
    // Without a line written there is nothing to keep: an earlier output stays as it was.
    const std::runtime_error failure = too_long(input_path, lines + 1);
    if (lines == 0 || !output.keep_partial()) throw failure;
    throw std::runtime_error(std::string(failure.what()) + "; " + partial_note(output_path, lines));
  } catch (const TxtDecodeError&) {
    throw;  // read again from the start in another charset: this pass's text is dropped
  } catch (const NotTextFileError&) {
    throw;  // what was written is bytes of another kind of file: dropped
  } catch (const OperationCancelled&) {
    throw;  // a stopped file leaves no output: the temporary file goes with `output`
  } catch (const std::exception& e) {
    if (!output.keep_partial()) throw;
    // The user must not take the part for the whole.
    throw std::runtime_error(std::string(e.what()) + "; " + partial_note(output_path, lines));
  } catch (...) {
    output.keep_partial();
    throw;
  }
  if (watch_for_gb18030 && reader.replaced_bytes() && reads_better_as_gb18030(input_path)) {
    return false;
  }
  // Every replacement is a U+FFFD in some line; this only guards the warning's line number.
  if (reader.replaced_bytes() && !first_replaced_line) first_replaced_line = lines;
  output.close();
  return true;
}

void warn(const std::string& message, const TxtMaskEvents& events) {
  logger().warning(message);
  if (events.warnings) events.warnings->push_back(message);
}

// Undecodable bytes are written as U+FFFD: the file is not failed for a stray byte, but the user
// hears of it, since whatever those bytes held was neither read nor masked.
void warn_replaced(const fs::path& output_path, const std::string& charset, std::size_t line,
                   const TxtMaskEvents& events) {
  if (line == 0) return;
  warn(path_text(output_path.filename()) + ": bytes that cannot be read as " + charset +
           " were written as the replacement character U+FFFD, first in line " +
           std::to_string(line),
       events);
}

// With a decimal point whatever the process's locale (the window's toolkit sets the user's).
std::string two_places(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return std::string(text, result.ptr);
}

}  // namespace

void mask_txt_file(const fs::path& input_path, const fs::path& output_path, const TextMask& mask,
                   const TxtMaskEvents& events) {
  mask_txt_file(input_path, output_path, spans_of(mask), events);
}

void mask_txt_file(const fs::path& input_path, const fs::path& output_path, const SpanMask& mask,
                   const TxtMaskEvents& events) {
  mask_txt_file(input_path, output_path, PieceMask([&mask](std::u32string line) {
                  MaskedText masked = mask(line);
                  masked.text = apply_spans(line, masked.spans);
                  return masked;
                }),
                events);
}

void mask_txt_file(const fs::path& input_path, const fs::path& output_path, const PieceMask& mask,
                   const TxtMaskEvents& events) {
  require_safe_output(input_path, output_path);
  const CharsetChoice choice = detect_file_charset(input_path);
  const bool named = !choice.guess.name.empty();
  logger().info("Reading " + path_text(input_path.filename()) + " as " + choice.charset +
                " (detected: " + (named ? choice.guess.name : "nothing") + ", confidence " +
                two_places(named ? choice.guess.confidence : 0.0) + ")");
  // A file chosen as UTF-8 on a well-formed sample (ASCII or UTF-8) may still be GB18030 further
  // on, where the sample could not see it. Where such a file holds undecodable bytes, it is read
  // again as GB18030 only if the whole file reads better there: UTF-8 Chinese nearly always
  // decodes as GB18030 too, into text that no rule or word matches, while a few stray bytes of a
  // UTF-8 file are just U+FFFD. A failure that the decoder itself reports (not an undecodable
  // byte) also sends the file to GB18030.
  bool written = false;
  std::size_t replaced_line = 0;
  try {
    written = mask_in_charset(input_path, output_path, choice.charset, mask,
                              choice.clean_utf8_sample, replaced_line);
  } catch (const TxtDecodeError&) {
    // The decoder's own failure: the pass is dropped and the file read again below.
  }
  if (written) return warn_replaced(output_path, choice.charset, replaced_line, events);
  if (events.restart) events.restart();
  warn("Failed to decode with " + choice.charset + ", falling back to gb18030", events);
  mask_in_charset(input_path, output_path, "gb18030", mask, false, replaced_line);
  warn_replaced(output_path, "gb18030", replaced_line, events);
}

}  // namespace velmora
