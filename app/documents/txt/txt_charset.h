// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// How many bytes from the start of a .txt file decide its charset.
inline constexpr std::size_t kCharsetSampleSize = 10240;

// The charset guess for a sample: a charset name (empty when nothing is named) and the confidence
// of that guess, from 0 to 1.
struct CharsetGuess {
  std::string name;
  double confidence = 0;
};

// Guesses the charset of `sample` with ICU's detector and uchardet, weighed by how readable the
// sample is in each candidate charset (see the comments in the source). `sample_is_cut`: the
// sample limit may have cut its last character. Throws std::runtime_error when a detector fails.
CharsetGuess detect_charset(std::string_view sample, bool sample_is_cut);

// True when `bytes` decode without a single error in `charset` (an ICU name). With `may_end_cut`,
// an incomplete but so far valid sequence at the very end is not an error: the sample limit cut it.
bool decodes_strictly(std::string_view bytes, std::string_view charset, bool may_end_cut);

// The charset to decode a file with, from its sample, whether the sample is cut at the limit, and
// the guess: "utf-8", "gb18030" or the guessed name; an ASCII guess gives "utf-8", an ISO-8859-1
// guess "WINDOWS-1252" and a Big5 guess whose sample holds Hong Kong characters "BIG5-HKSCS".
// Below a confidence of 0.7, and when the guess names nothing, a sample that decodes strictly as
// UTF-8 gives "utf-8", else one that decodes strictly as GB18030 gives "gb18030". A name ICU
// cannot decode is logged at WARNING and treated as unsure; when neither strict decode succeeds
// either, it gives "utf-8".
std::string choose_charset(std::string_view sample, bool sample_is_cut, const CharsetGuess& guess);

// The input is not text: it has the signature of another kind of file, or NUL bytes that are not
// part of UTF-16 or UTF-32 text. Its message names the file and says what it holds.
class NotTextFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The charset chosen for a file, the detector's guess it was chosen from (its name empty when the
// detector named nothing or failed), and whether it was chosen on a sample that is well-formed
// UTF-8 (ASCII included): undecodable bytes later in such a file may hint at another charset.
struct CharsetChoice {
  std::string charset;
  CharsetGuess guess;
  bool clean_utf8_sample = false;
};

// Reads the sample of `input` and chooses its charset. The sample is the first 10240 bytes; when
// they are plain ASCII and the file goes on, the 10240 bytes from its first other byte, where the
// text that tells the charset begins. A failure of the detector itself is logged at ERROR
// ("Error detecting encoding: ...") and leaves the charset "utf-8". Throws std::runtime_error with
// a message naming the file when it cannot be opened or read, and NotTextFileError when the sample
// is not text.
CharsetChoice detect_file_charset(const std::filesystem::path& input);

// True when "UTF-16LE"/"UTF-16BE"/"UTF-32LE"/"UTF-32BE" (any letter case): text in which NUL
// bytes are part of the characters.
bool is_wide_charset(std::string_view charset);

// For a file that does not decode as UTF-8 throughout: true when its GB18030 reading is more
// plausible, by the detector's own measures, than its UTF-8 reading. A file that is well-formed
// UTF-8 but for a few stray bytes stays UTF-8; one whose UTF-8 reading is mostly undecodable
// and whose GB18030 reading is everyday Chinese text is GB18030. Reads the whole file, streaming.
// Throws std::runtime_error with a message naming the file when it cannot be opened or read.
bool reads_better_as_gb18030(const std::filesystem::path& input);

// The ICU converter name for a charset name of `choose_charset` (detector names included).
std::string icu_charset_name(std::string_view charset);

}  // namespace velmora
