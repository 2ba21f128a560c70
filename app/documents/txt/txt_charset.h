#pragma once

#include <cstddef>
#include <filesystem>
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
// the guess: "utf-8", "gb18030" or the guessed name; an ASCII guess gives "utf-8". Below a
// confidence of 0.7, a sample that decodes strictly as UTF-8 gives "utf-8", else one that decodes
// strictly as GB18030 gives "gb18030". A name ICU cannot decode is logged at WARNING and treated
// as unsure; when neither strict decode succeeds either, it gives "utf-8".
std::string choose_charset(std::string_view sample, bool sample_is_cut, const CharsetGuess& guess);

// The charset chosen for a file, and whether it was chosen on a sample that is well-formed UTF-8
// (ASCII included): undecodable bytes later in such a file hint at another charset.
struct CharsetChoice {
  std::string charset;
  bool clean_utf8_sample = false;
};

// Reads the sample of `input` and chooses its charset. Throws std::runtime_error with a message
// naming the file when it cannot be opened or read.
CharsetChoice detect_file_charset(const std::filesystem::path& input);

// True when the whole of `input` decodes without a single error in `charset` (an ICU name).
// Throws std::runtime_error with a message naming the file when it cannot be opened or read.
bool file_decodes_strictly(const std::filesystem::path& input, std::string_view charset);

// The ICU converter name for a charset name of `choose_charset` (detector names included).
std::string icu_charset_name(std::string_view charset);

}  // namespace velmora
