#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// How many bytes from the start of a .txt file decide its charset.
inline constexpr std::size_t kCharsetSampleSize = 10240;

// What the charset detector says about a sample: a charset name (empty when it names none) and,
// where the detector library reports one, the confidence of that guess from 0 to 1.
struct CharsetGuess {
  std::string name;
  std::optional<double> confidence;
};

// Runs the detector (uchardet) over `sample`. Throws std::runtime_error when the detector fails.
CharsetGuess detect_charset(std::string_view sample);

// True when `bytes` decode without a single error in `charset` (an ICU name). With `may_end_cut`,
// an incomplete but so far valid sequence at the very end is not an error: the sample limit cut it.
bool decodes_strictly(std::string_view bytes, std::string_view charset, bool may_end_cut);

// The charset to decode a file with, from its sample, whether the sample is cut at the limit, and
// the detector's guess. "utf-8", "gb18030" or a detector name; an ASCII guess gives "utf-8".
std::string choose_charset(std::string_view sample, bool sample_is_cut, const CharsetGuess& guess);

// Reads the sample of `input` and chooses its charset. Throws std::runtime_error with a message
// naming the file when it cannot be opened or read.
std::string detect_file_charset(const std::filesystem::path& input);

// The ICU converter name for a charset name of `choose_charset` (detector names included).
std::string icu_charset_name(std::string_view charset);

}  // namespace velmora
