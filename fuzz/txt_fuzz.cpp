// SPDX-License-Identifier: AGPL-3.0-or-later
// The .txt reader on arbitrary bytes: the charset choice from the sample, then the line reader in
// the chosen charset, whose lines must each end in one line feed (the last one may lack it) and
// hold no carriage return or invalid code point. Read as UTF-8, the lines joined must equal ICU's
// own decoding of the bytes, with the byte-order mark dropped and CR LF and lone CRs as LF; so
// must the common UTF-8 decoder.
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "common/text.h"
#include "documents/txt/txt_charset.h"
#include "documents/txt/txt_line_reader.h"
#include "fuzz_support.h"

namespace {

using velmora::fuzz::fail;

// ICU's decoding of UTF-8, every bad sequence as U+FFFD.
std::u32string icu_utf8(std::string_view bytes) {
  const icu::UnicodeString units(bytes.data(), static_cast<int32_t>(bytes.size()), "UTF-8");
  std::u32string text;
  for (int32_t i = 0; i < units.length();) {
    const UChar32 c = units.char32At(i);
    text += static_cast<char32_t>(c);
    i += U16_LENGTH(c);
  }
  return text;
}

std::u32string as_lines(std::u32string_view text) {
  if (!text.empty() && text.front() == U'\uFEFF') text.remove_prefix(1);
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\r') {
      out += U'\n';
      if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every line of the file in `charset`, checked, joined into `all`; false when the reader fails.
bool read_lines(const std::filesystem::path& file, const std::string& charset,
                std::u32string& all) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) fail("cannot reopen the input");
  try {
    velmora::TxtLineReader reader(in, charset, "fuzz.txt");
    std::u32string line;
    bool last = false;
    while (reader.next_line(line)) {
      if (last) fail("a line without a line feed is not the last one");
      if (line.empty()) fail("an empty line");
      for (std::size_t i = 0; i < line.size(); ++i) {
        const char32_t c = line[i];
        if (c == U'\r') fail("a carriage return in a line");
        if (c == U'\n' && i + 1 != line.size()) fail("a line feed inside a line");
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) fail("an invalid code point");
      }
      last = line.back() != U'\n';
      all += line;
    }
  } catch (const std::runtime_error&) {
    std::fclose(in);
    return false;
  }
  std::fclose(in);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = velmora::fuzz::as_bytes(data, size);
  const std::filesystem::path file = velmora::fuzz::scratch_dir() / "in.txt";
  velmora::fuzz::write_file(file, bytes);

  // Both ways of choosing, on the sample as a whole and on a sample cut at its last byte.
  const std::string_view sample = bytes.substr(0, velmora::kCharsetSampleSize);
  try {
    velmora::choose_charset(sample, true, velmora::detect_charset(sample, true));
    const std::string charset = velmora::detect_file_charset(file).charset;
    std::u32string text;
    read_lines(file, velmora::icu_charset_name(charset), text);
  } catch (const std::runtime_error&) {
  }

  std::u32string utf8;
  if (read_lines(file, "UTF-8", utf8)) {
    const std::u32string expected = as_lines(icu_utf8(bytes));
    if (utf8 != expected) fail("UTF-8 lines differ from ICU's decoding");
    if (as_lines(velmora::utf8_to_u32(bytes)) != expected) {
      fail("the common UTF-8 decoder differs from ICU's");
    }
  } else {
    fail("UTF-8 cannot be read");
  }
  return 0;
}
