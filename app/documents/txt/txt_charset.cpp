#include "documents/txt/txt_charset.h"

#include <uchardet.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "documents/txt/txt_files.h"

namespace velmora {
namespace {

constexpr double kConfidentGuess = 0.7;

// uchardet 0.0.8 added a confidence per candidate; 0.0.7 names a charset only. The probe's
// template loses overload resolution to the library's function wherever that is declared.
namespace uchardet_probe {
struct Missing {};
template <typename... Args>
Missing uchardet_get_confidence(Args...);
}  // namespace uchardet_probe

template <typename Handle>
std::optional<double> guess_confidence(Handle detector) {
  using namespace uchardet_probe;
  using Result = decltype(uchardet_get_confidence(detector, std::size_t{0}));
  if constexpr (std::is_same_v<Result, Missing>) {
    return std::nullopt;
  } else {
    return static_cast<double>(uchardet_get_confidence(detector, std::size_t{0}));
  }
}

struct DetectorDeleter {
  void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};

struct ConverterDeleter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

}  // namespace

CharsetGuess detect_charset(std::string_view sample) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDeleter> detector(uchardet_new());
  if (!detector) throw std::runtime_error("the charset detector could not be created");
  if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) {
    throw std::runtime_error("the charset detector failed on the sample");
  }
  uchardet_data_end(detector.get());
  CharsetGuess guess;
  const char* name = uchardet_get_charset(detector.get());
  guess.name = name ? name : "";
  if (!guess.name.empty()) guess.confidence = guess_confidence(detector.get());
  return guess;
}

bool decodes_strictly(std::string_view bytes, std::string_view charset, bool may_end_cut) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterDeleter> converter(
      ucnv_open(std::string(charset).c_str(), &err));
  if (U_FAILURE(err)) return false;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  std::vector<UChar> units(4096);
  const char* source = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  for (;;) {
    UChar* target = units.data();
    err = U_ZERO_ERROR;
    // Without a flush, ICU keeps an incomplete sequence at the end pending instead of failing it.
    ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, end, nullptr,
                   !may_end_cut, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    return U_SUCCESS(err);
  }
}

std::string choose_charset(std::string_view sample, bool sample_is_cut, const CharsetGuess& guess) {
  // ASCII is a subset of UTF-8: decoding an ASCII guess as UTF-8 keeps non-ASCII text that comes
  // after the sample.
  const std::string named = upper(guess.name) == "ASCII" ? "utf-8" : guess.name;
  if (!guess.confidence) {
    // Without a confidence, the name decides wherever it can: strict UTF-8 first (a UTF-8 sample
    // is never anything else in practice), then the detector's name, then GB18030.
    if (decodes_strictly(sample, "UTF-8", sample_is_cut)) return "utf-8";
    // uchardet 0.0.7 names short GB18030 samples "UTF-8"; the strict test has just refuted that.
    if (!named.empty() && upper(named) != "UTF-8") return named;
    if (decodes_strictly(sample, "GB18030", sample_is_cut)) return "gb18030";
    return "utf-8";
  }
  const std::string charset = named.empty() ? "utf-8" : named;
  if (*guess.confidence < kConfidentGuess) {
    if (decodes_strictly(sample, "UTF-8", sample_is_cut)) return "utf-8";
    if (decodes_strictly(sample, "GB18030", sample_is_cut)) return "gb18030";
  }
  return charset;
}

std::string detect_file_charset(const std::filesystem::path& input) {
  InputFile file(input);
  const std::string sample = file.read_up_to(kCharsetSampleSize);
  return choose_charset(sample, sample.size() == kCharsetSampleSize, detect_charset(sample));
}

std::string icu_charset_name(std::string_view charset) {
  // The detector's names that ICU spells differently; ICU knows the others as they are.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kRenamed{{
      {"ASCII", "UTF-8"},
      {"HZ-GB-2312", "HZ"},
      {"MAC-CYRILLIC", "x-mac-cyrillic"},
      {"MAC-CENTRALEUROPE", "x-mac-centraleurroman"},
      {"UHC", "windows-949"},
  }};
  const std::string key = upper(charset);
  for (const auto& [from, to] : kRenamed) {
    if (key == from) return std::string(to);
  }
  return std::string(charset);
}

}  // namespace velmora
