// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/txt/txt_charset.h"

#include <uchardet.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "documents/txt/txt_files.h"

namespace velmora {
namespace {

constexpr double kConfidentGuess = 0.7;

struct ConverterDeleter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

struct DetectorDeleter {
  void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};

struct IcuDetectorDeleter {
  void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// A converter that stops at the first undecodable sequence (`strict`) or substitutes it; null
// when ICU does not know the name.
Converter open_converter(std::string_view charset, bool strict) {
  UErrorCode err = U_ZERO_ERROR;
  Converter converter(ucnv_open(std::string(charset).c_str(), &err));
  if (U_FAILURE(err)) return nullptr;
  ucnv_setToUCallBack(converter.get(),
                      strict ? UCNV_TO_U_CALLBACK_STOP : UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr,
                      nullptr, nullptr, &err);
  return U_SUCCESS(err) ? std::move(converter) : nullptr;
}

bool icu_knows(std::string_view charset) { return open_converter(charset, true) != nullptr; }

// Decodes `bytes` in pieces, appending the code points to `text` when it is given. Strict, false
// at the first error; otherwise an undecodable sequence becomes a substitution character (U+FFFD
// or U+001A). Without `flush`, an incomplete sequence at the end waits for the next call (or, at
// the end of a sample, is taken as cut by the sample limit).
class SampleDecoder {
 public:
  SampleDecoder(std::string_view charset, bool strict)
      : converter_(open_converter(charset, strict)) {}
  bool known() const { return converter_ != nullptr; }

  bool feed(std::string_view bytes, bool flush, std::u32string* text) {
    const char* source = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    for (;;) {
      UChar* target = units_.data();
      UErrorCode err = U_ZERO_ERROR;
      ucnv_toUnicode(converter_.get(), &target, units_.data() + units_.size(), &source, end,
                     nullptr, flush, &err);
      if (text) append(units_.data(), target, *text);
      if (err == U_BUFFER_OVERFLOW_ERROR) continue;
      return U_SUCCESS(err);
    }
  }

 private:
  void append(const UChar* from, const UChar* to, std::u32string& text) {
    for (; from != to; ++from) {
      const char32_t unit = *from;
      if (lead_ && unit >= 0xDC00 && unit <= 0xDFFF) {
        text.push_back(0x10000 + ((lead_ - 0xD800) << 10) + (unit - 0xDC00));
        lead_ = 0;
        continue;
      }
      if (lead_) text.push_back(0xFFFD);  // a lone lead surrogate
      lead_ = 0;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        lead_ = unit;
      } else {
        text.push_back(unit);
      }
    }
  }

  Converter converter_;
  std::array<UChar, 4096> units_{};
  char32_t lead_ = 0;
};

// The text of a sample in `charset`: nullopt when ICU does not know the charset or, `strict`, the
// sample does not decode.
std::optional<std::u32string> decode_sample(std::string_view bytes, std::string_view charset,
                                            bool may_end_cut, bool strict) {
  SampleDecoder decoder(charset, strict);
  std::u32string text;
  if (!decoder.known() || !decoder.feed(bytes, !may_end_cut, &text)) return std::nullopt;
  return text;
}

bool is_control(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The languages whose everyday characters tell their charsets apart.
enum Language : std::size_t { kSimplified, kTraditional, kJapanese, kKorean, kLanguages };

// The characters of everyday text in each language, taken from the frequent-character sections of
// the language's own legacy charset: the 6763 hanzi of GB2312, the 5401 frequent hanzi of Big5,
// the 2965 level-1 kanji of JIS X 0208 with the kana, and the 2350 hangul of KS X 1001. Bytes in
// the wrong charset decode to characters mostly outside these (rare hanzi, kana or hangul in
// Chinese, private-use and unassigned code points), which is what makes a short sample readable
// in one charset only. Built once; read-only afterwards.
class CommonCharacters {
 public:
  static const CommonCharacters& get() {
    static const CommonCharacters table;
    return table;
  }

  bool common(char32_t c, Language language) const {
    return is_punctuation(c) || (c < 0x10000 && sets_[language][c]);
  }

  bool common_anywhere(char32_t c) const {
    if (is_punctuation(c)) return true;
    if (c >= 0x10000) return false;
    return std::any_of(sets_.begin(), sets_.end(), [c](const auto& set) { return set[c]; });
  }

 private:
  CommonCharacters() {
    add_double_bytes(kSimplified, "GB18030", 0xB0A1, 0xF7FE, {{0xA1, 0xFE}});
    add_double_bytes(kTraditional, "Big5", 0xA440, 0xC67E, {{0x40, 0x7E}, {0xA1, 0xFE}});
    // The seven hanzi that code page 950 adds after the Big5 set (碁銹裏墻恒粧嫺) are everyday
    // characters of names and addresses, left out of Big5 only by its age.
    add_double_bytes(kTraditional, "Big5", 0xF9D6, 0xF9DC, {{0xD6, 0xDC}});
    add_double_bytes(kJapanese, "Shift_JIS", 0x889F, 0x9872, {{0x40, 0x7E}, {0x80, 0xFC}});
    add_double_bytes(kKorean, "EUC-KR", 0xB0A1, 0xC8FE, {{0xA1, 0xFE}});
    for (char32_t c = 0x3041; c <= 0x30FE; ++c) {
      if (c <= 0x3096 || (c >= 0x309B && c != 0x30FB)) sets_[kJapanese].set(c);
    }
  }

  // Adds the characters of the double-byte codes from `first` to `last` whose trail byte lies in
  // one of `trails`.
  void add_double_bytes(Language language, const char* charset, unsigned first, unsigned last,
                        std::initializer_list<std::pair<unsigned, unsigned>> trails) {
    std::string bytes;
    for (unsigned code = first; code <= last; ++code) {
      const unsigned trail = code & 0xFF;
      if (std::none_of(trails.begin(), trails.end(), [trail](auto range) {
            return trail >= range.first && trail <= range.second;
          }))
        continue;
      bytes.push_back(static_cast<char>(code >> 8));
      bytes.push_back(static_cast<char>(trail));
    }
    // Unassigned codes come out as substitution characters (ASCII or U+FFFD) or, in GB18030, as
    // private-use characters; the others are the characters wanted.
    UErrorCode err = U_ZERO_ERROR;
    Converter converter(ucnv_open(charset, &err));
    std::vector<UChar> units(bytes.size() + 1);
    const int32_t size =
        ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                      bytes.data(), static_cast<int32_t>(bytes.size()), &err);
    if (U_FAILURE(err)) return;
    for (int32_t i = 0; i < size; ++i) {
      const char16_t unit = units[static_cast<std::size_t>(i)];
      const bool private_use = unit >= 0xE000 && unit <= 0xF8FF;
      if (unit >= 0x80 && unit != 0xFFFD && !private_use && (unit < 0xD800 || unit > 0xDFFF)) {
        sets_[language].set(unit);
      }
    }
  }

  // Punctuation and symbols that Chinese, Japanese and Korean text all use.
  static bool is_punctuation(char32_t c) {
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5E) ||
           (c >= 0xFFE0 && c <= 0xFFE5) || (c >= 0x2010 && c <= 0x2027) ||
           (c >= 0x2030 && c <= 0x203B) || c == 0x00B7 || c == 0x00D7 || c == 0x00F7 ||
           c == 0x00B0 || c == 0x00A7 || c == 0x2103 || c == 0x2116 ||
           (c >= 0x2160 && c <= 0x216B) || (c >= 0x2460 && c <= 0x249B) ||
           (c >= 0x25A0 && c <= 0x25CF) || c == 0x2605 || c == 0x2606 || c == 0x30FB;
  }

  std::array<std::bitset<0x10000>, kLanguages> sets_;
};

// The counts behind the readability of a text, gathered piece by piece, so that a whole file can
// be weighed as it streams past. The readability in a language is the share of the telling
// characters that are everyday text of that language. ASCII decodes alike in every byte-oriented
// charset, so there only the other characters tell, and one right after an ASCII letter does not
// count as everyday text: that is where an accented letter or a quote mark of Latin text sits,
// taken for a double-byte character with the letter after it, while Chinese text seldom joins a
// character to a Latin word. Control characters other than line and page breaks count against
// the reading.
class ReadabilityCount {
 public:
  void add(std::u32string_view text) {
    const CommonCharacters& table = CommonCharacters::get();
    for (const char32_t c : text) {
      const char32_t before = previous_;
      previous_ = c;
      ++characters_;
      if (c == 0xFFFD || c == 0x1A) ++invalid_;
      if (c < 0x80) {
        if (is_control(c)) ++counted_;
        continue;
      }
      ++counted_;
      if (is_ascii_letter(before)) continue;
      for (std::size_t language = 0; language < kLanguages; ++language) {
        if (table.common(c, static_cast<Language>(language))) ++common_[language];
      }
    }
  }

  double readability(Language language) const {
    return counted_ ? static_cast<double>(common_[language]) / static_cast<double>(counted_) : 0.0;
  }

  // How little of the text is substitution characters (undecodable bytes): one in a few thousand
  // characters is a stray byte of the right charset, one in a dozen the wrong charset.
  double validity() const {
    constexpr double kWeightOfInvalid = 10.0;
    if (characters_ == 0) return 0.0;
    return std::max(0.0, 1.0 - kWeightOfInvalid * static_cast<double>(invalid_) /
                                   static_cast<double>(characters_));
  }

 private:
  std::size_t characters_ = 0;
  std::size_t counted_ = 0;
  std::size_t invalid_ = 0;
  std::array<std::size_t, kLanguages> common_{};
  char32_t previous_ = 0;
};

double readability(std::u32string_view text, Language language) {
  ReadabilityCount count;
  count.add(text);
  return count.readability(language);
}

// The same for UTF-16 and UTF-32 readings, where every character tells and ASCII is text too; the
// language is the one that reads best.
double unit_readability(std::u32string_view text) {
  const CommonCharacters& table = CommonCharacters::get();
  double best = 0.0;
  for (std::size_t language = 0; language < kLanguages; ++language) {
    std::size_t common = 0;
    for (const char32_t c : text) {
      if (c < 0x80 ? !is_control(c) : table.common(c, static_cast<Language>(language))) ++common;
    }
    if (!text.empty()) best = std::max(best, static_cast<double>(common) / text.size());
  }
  return best;
}

double readability(std::u32string_view text, std::optional<Language> language) {
  return language ? readability(text, *language) : unit_readability(text);
}

// A charset worth weighing for a sample that is not UTF-8, in the order that breaks ties: the
// charsets Chinese text is written in first.
struct Candidate {
  const char* name;
  std::optional<Language> language;
  std::size_t unit;  // bytes per code unit
};
constexpr Candidate kCandidates[] = {
    {"GB18030", kSimplified, 1}, {"BIG5", kTraditional, 1},   {"UTF-16LE", {}, 2},
    {"UTF-16BE", {}, 2},         {"SHIFT_JIS", kJapanese, 1}, {"EUC-KR", kKorean, 1},
    {"EUC-JP", kJapanese, 1},    {"UTF-32LE", {}, 4},         {"UTF-32BE", {}, 4},
};

// One name for the names that the detectors and this file give one charset family.
std::string family(std::string_view name) {
  const std::string key = upper(name);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kAliases{{
      {"GBK", "GB18030"},
      {"GB2312", "GB18030"},
      {"WINDOWS-936", "GB18030"},
      {"UHC", "EUC-KR"},
      {"WINDOWS-949", "EUC-KR"},
      {"CP949", "EUC-KR"},
      {"WINDOWS-950", "BIG5"},
      {"CP950", "BIG5"},
      {"WINDOWS-31J", "SHIFT_JIS"},
      {"CP932", "SHIFT_JIS"},
      {"ASCII", "UTF-8"},
  }};
  for (const auto& [alias, name_of_family] : kAliases) {
    if (key == alias) return std::string(name_of_family);
  }
  return key;
}

// What the two detectors say about a sample.
struct DetectorViews {
  std::string uchardet_name;                        // empty when it names nothing
  std::vector<std::pair<std::string, double>> icu;  // ICU's matches, best first, 0 to 1

  // ICU's confidence for a family; 0 when ICU does not list it.
  double icu_confidence(std::string_view name) const {
    const std::string key = family(name);
    for (const auto& [icu_name, confidence] : icu) {
      if (family(icu_name) == key) return confidence;
    }
    return 0.0;
  }
};

std::string run_uchardet(std::string_view sample) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDeleter> detector(uchardet_new());
  if (!detector) throw std::runtime_error("the charset detector could not be created");
  if (uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0) {
    throw std::runtime_error("the charset detector failed on the sample");
  }
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  return name ? name : "";
}

std::vector<std::pair<std::string, double>> run_icu_detector(std::string_view sample) {
  std::vector<std::pair<std::string, double>> matches;
  if (sample.empty()) return matches;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, IcuDetectorDeleter> detector(ucsdet_open(&err));
  ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &err);
  int32_t count = 0;
  const UCharsetMatch** found = ucsdet_detectAll(detector.get(), &count, &err);
  if (err == U_INVALID_CHAR_FOUND) return matches;  // ICU's way to say that nothing matches
  if (U_FAILURE(err)) {
    throw std::runtime_error(std::string("the charset detector failed on the sample: ") +
                             u_errorName(err));
  }
  for (int32_t i = 0; i < count; ++i) {
    const char* name = ucsdet_getName(found[i], &err);
    const int32_t confidence = ucsdet_getConfidence(found[i], &err);
    if (U_SUCCESS(err) && name) matches.emplace_back(name, confidence / 100.0);
  }
  return matches;
}

std::optional<CharsetGuess> byte_order_mark_guess(std::string_view sample) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kMarks{{
      {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
      {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32LE"},  // before UTF-16LE, its prefix
      {"\xEF\xBB\xBF", "UTF-8"},
      {"\xFE\xFF", "UTF-16BE"},
      {"\xFF\xFE", "UTF-16LE"},
  }};
  for (const auto& [mark, name] : kMarks) {
    if (sample.starts_with(mark)) return CharsetGuess{std::string(name), 1.0};
  }
  return std::nullopt;
}

// Well-formed multi-byte UTF-8 sequences and invalid bytes in a sample.
struct Utf8Census {
  std::size_t multibyte = 0;
  std::size_t invalid = 0;
};

// The length of the well-formed UTF-8 sequence at the start of `bytes` (0 when there is none, and
// also when it is cut by the end of `bytes`; `cut` tells which).
std::size_t utf8_sequence_length(std::string_view bytes, bool& cut) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == bytes.size()) {
      cut = true;
      return 0;
    }
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (byte(i) < lo || byte(i) > hi) return 0;
  }
  return length;
}

Utf8Census count_utf8(std::string_view sample, bool sample_is_cut) {
  Utf8Census census;
  for (std::size_t i = 0; i < sample.size();) {
    if (static_cast<unsigned char>(sample[i]) < 0x80) {
      ++i;
      continue;
    }
    bool cut = false;
    const std::size_t length = utf8_sequence_length(sample.substr(i), cut);
    if (cut && sample_is_cut) {
      ++census.multibyte;  // well-formed as far as the sample limit lets it go
      break;
    }
    if (length == 0) {
      ++census.invalid;
      ++i;
    } else {
      ++census.multibyte;
      i += length;
    }
  }
  return census;
}

// Other charsets give well-formed UTF-8 by chance for a few bytes only: text with at most one
// invalid byte to four well-formed multi-byte sequences is UTF-8 with stray bytes.
bool census_says_utf8(const Utf8Census& census) {
  return census.multibyte > 0 && census.multibyte >= 4 * census.invalid;
}

bool is_7bit(std::string_view sample) {
  return std::all_of(sample.begin(), sample.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Readable everyday text needs at least half of its telling characters to be everyday ones.
constexpr double kReadable = 0.5;

// HZ and ISO-2022 text is 7-bit; its escape sequences are what names it. A sample that decodes
// strictly in one of them, into text of its language, is that charset surely: plain ASCII holds
// those sequences only by accident, and then does not decode strictly into everyday text.
std::optional<CharsetGuess> escape_guess(std::string_view sample, bool sample_is_cut) {
  struct Escape {
    std::string_view name;
    std::string_view marker;
    Language language;
    Language also;  // ISO-2022-CN carries simplified and traditional Chinese
  };
  static constexpr Escape kEscapes[] = {
      {"ISO-2022-JP", "\x1B$", kJapanese, kJapanese},
      {"ISO-2022-KR", "\x1B$)C", kKorean, kKorean},
      {"ISO-2022-CN", "\x1B$)", kSimplified, kTraditional},
      {"HZ-GB-2312", "~{", kSimplified, kSimplified},
  };
  std::optional<CharsetGuess> best;
  double best_score = 0.0;
  for (const Escape& escape : kEscapes) {
    if (sample.find(escape.marker) == std::string_view::npos) continue;
    const auto text = decode_sample(sample, icu_charset_name(escape.name), sample_is_cut, true);
    if (!text) continue;
    const double score =
        std::max(readability(*text, escape.language), readability(*text, escape.also));
    if (score >= kReadable && (!best || score > best_score)) {
      best = CharsetGuess{std::string(escape.name), 1.0};
      best_score = score;
    }
  }
  return best;
}

// How much a reading looks like real text, from its readability: real text in its own charset
// has nearly all of its characters among the everyday ones, while a reading in the wrong charset
// seldom has more than half of them there. 0 at a readability of 0.5 or less, 1 from 0.9.
double text_likeness(double readability) {
  return std::clamp((readability - kReadable) / 0.4, 0.0, 1.0);
}

// How readable a sample is in one candidate charset, and how much that reading looks like text.
struct Reading {
  std::string_view name;
  double readability = 0;
  double likeness = 0;
};

double validity(std::u32string_view text) {
  ReadabilityCount count;
  count.add(text);
  return count.validity();
}

// The readings of the sample in each candidate, most like text first (ties in candidate order).
// Undecodable bytes count against a reading without ruling it out: a long file in the right
// charset may still hold a stray byte or a character cut at its end.
std::vector<Reading> multibyte_readings(std::string_view sample, bool sample_is_cut) {
  // Any pair of bytes is some UTF-16 character, and in the ideograph blocks that byte pairs of
  // Latin text fall into, every third or so is an everyday one: a UTF-16 reading must be nearly
  // all everyday characters, and two of them prove nothing, three little. A NUL byte, which no
  // 8-bit text file holds, proves the 16 or 32 bits.
  const bool has_nul = sample.find('\0') != std::string_view::npos;
  std::vector<Reading> readings;
  for (const Candidate& candidate : kCandidates) {
    if (!sample_is_cut && sample.size() % candidate.unit != 0) continue;
    const auto text = decode_sample(sample, icu_charset_name(candidate.name), sample_is_cut, false);
    if (!text) continue;
    const double share = readability(*text, candidate.language);
    double likeness = text_likeness(share);
    if (candidate.unit > 1) {
      likeness = std::clamp((share - 0.7) / 0.25, 0.0, 1.0);
      if (!has_nul) {
        likeness *= std::clamp((static_cast<double>(text->size()) - 2.0) / 4.0, 0.0, 1.0);
      }
    }
    readings.push_back({candidate.name, share, likeness * validity(*text)});
  }
  std::stable_sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) {
    return a.likeness != b.likeness ? a.likeness > b.likeness : a.readability > b.readability;
  });
  return readings;
}

// ICU's confidence for a double-byte charset is 10 on every sample of up to 10 double-byte
// characters: "too few to tell", no evidence either way.
constexpr double kIcuTooFewToTell = 0.10;

// A name for a sample that no multi-byte charset reads as everyday text. ICU's single-byte
// recognizers weigh the sample against letter statistics of their languages, so their best match
// goes first where it has any support; uchardet's name (it knows more single-byte charsets, but
// gives no measure) where ICU has none. ICU's EBCDIC recognizers are left out: no text file on a
// desktop is EBCDIC.
std::string single_byte_name(const DetectorViews& views) {
  constexpr double kSupported = 0.3;
  std::string icu_best;
  for (const auto& [name, confidence] : views.icu) {
    const std::string key = family(name);
    const bool single_byte =
        key.starts_with("ISO-8859-") || key.starts_with("WINDOWS-125") || key == "KOI8-R";
    if (!single_byte) continue;
    if (confidence >= kSupported) return name;
    if (icu_best.empty()) icu_best = name;
  }
  // uchardet names a few charsets ICU cannot decode (VISCII, ISO-8859-16).
  const bool decodable = icu_knows(icu_charset_name(views.uchardet_name));
  if (!views.uchardet_name.empty() && (decodable || icu_best.empty())) return views.uchardet_name;
  return icu_best;
}

CharsetGuess weigh_readings(const std::vector<Reading>& readings, const DetectorViews& views) {
  const std::string named = family(views.uchardet_name);
  std::size_t pick = 0;
  for (std::size_t i = 1; i < readings.size(); ++i) {
    const bool tied = readings[i].likeness == readings[0].likeness &&
                      readings[i].readability == readings[0].readability;
    if (tied && family(readings[i].name) == named) pick = i;
  }
  double best = 0.0;
  double next = 0.0;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    best = std::max(best, readings[i].likeness);
    if (i != pick) next = std::max(next, readings[i].likeness);
  }
  CharsetGuess multibyte;
  if (!readings.empty()) {
    const Reading& chosen = readings[pick];
    double icu = views.icu_confidence(chosen.name);
    if (icu <= kIcuTooFewToTell) icu = 0.0;
    const double lead = chosen.likeness * (1.0 - next);
    const double agreed = family(chosen.name) == named ? chosen.likeness : 0.0;
    multibyte = {std::string(chosen.name), std::max({icu, lead, agreed})};
  }
  // The single-byte reading is as sure as the best multi-byte one is unlike text; one that names
  // nothing is no guess and cannot stand against a reading.
  const CharsetGuess single_byte{single_byte_name(views), 1.0 - best};
  if (!multibyte.name.empty() &&
      (multibyte.confidence >= single_byte.confidence || single_byte.name.empty())) {
    return multibyte;
  }
  return single_byte;
}

// A character that text is made of: not a control character (but for tabs, line and page
// breaks), not unassigned, private-use, a lone surrogate or the substitution character.
bool is_text_character(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r' || c == '\f') return true;
  if (c == 0xFFFD) return false;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type != U_CONTROL_CHAR && type != U_UNASSIGNED && type != U_PRIVATE_USE_CHAR &&
         type != U_SURROGATE;
}

// The share of a text's characters that text is made of.
double text_share(std::u32string_view text) {
  if (text.empty()) return 0.0;
  const auto text_characters = std::count_if(text.begin(), text.end(), is_text_character);
  return static_cast<double>(text_characters) / static_cast<double>(text.size());
}

// How many different byte values stand at even and at odd offsets of a sample.
std::array<std::size_t, 2> distinct_bytes_by_parity(std::string_view sample) {
  std::array<std::bitset<256>, 2> seen;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    seen[i % 2].set(static_cast<unsigned char>(sample[i]));
  }
  return {seen[0].count(), seen[1].count()};
}

// UTF-16 and UTF-32 without a byte-order mark. 8-bit text has no NUL byte at all, while UTF-16
// text has one in every ASCII character and in U+xx00 (the box-drawing line U+2500, the hanzi
// U+4E00), never two in one code unit, and UTF-32 text has NULs in the top bytes of every unit.
// So a sample with many NUL bytes in one place of the unit that decodes strictly in one of these
// forms into characters that text is made of is that form surely, however little of it is
// Chinese: a table of ASCII and box-drawing characters reads alike in every language.
//
// Both byte orders of UTF-16 often decode into assigned characters: "─" little-endian is "%"
// big-endian, "a" is "愀". The high byte of a character names its block, and text keeps to a few
// blocks (ASCII, box drawing, the ideographs) while its low bytes vary freely: the byte order
// whose high bytes take fewer values is the one the text was written in.
std::optional<CharsetGuess> wide_guess(std::string_view sample, bool sample_is_cut) {
  // A pattern needs NULs in one place of at least a quarter of the units; text with fewer (mostly
  // Chinese) is left to the readings, and a stray NUL in 8-bit text makes no pattern.
  std::array<std::size_t, 2> nuls{};
  for (std::size_t i = 0; i < sample.size(); ++i) {
    if (sample[i] == '\0') ++nuls[i % 2];
  }
  if (4 * std::max(nuls[0], nuls[1]) < sample.size() / 2 || sample.size() < 2) return std::nullopt;
  constexpr double kMostlyText = 0.9;
  const auto read = [&](const char* name, std::size_t unit) -> std::optional<CharsetGuess> {
    if (!sample_is_cut && sample.size() % unit != 0) return std::nullopt;
    const auto text = decode_sample(sample, name, sample_is_cut, true);
    if (!text) return std::nullopt;
    const double share = text_share(*text);
    if (share < kMostlyText) return std::nullopt;
    return CharsetGuess{name, share};
  };
  for (const char* name : {"UTF-32LE", "UTF-32BE"}) {
    if (auto guess = read(name, 4)) return guess;
  }
  auto little = read("UTF-16LE", 2);
  auto big = read("UTF-16BE", 2);
  if (!little || !big) return little ? little : big;
  const auto [even, odd] = distinct_bytes_by_parity(sample);  // little-endian: the odd are high
  if (odd != even) return odd < even ? little : big;
  if (big->confidence != little->confidence) {
    return big->confidence > little->confidence ? big : little;
  }
  return little;  // what Windows writes
}

}  // namespace

// The guess comes in stages, each for what it can tell surely. Neither detector is enough alone:
// uchardet names a charset without a confidence and takes most short Chinese lines for single-byte
// text; ICU's confidences are real but say nothing about double-byte text below 11 characters.
//  1. A byte-order mark names its charset, and so does a regular pattern of NUL bytes (UTF-16
//     and UTF-32 without a mark).
//  2. UTF-8: a sample with well-formed multi-byte sequences and at most one invalid byte to four of
//     them is UTF-8 (other charsets give well-formed UTF-8 by chance for a few bytes only); the
//     share of well-formed sequences is the confidence, so a few stray bytes keep it high.
//  3. A 7-bit sample is ASCII unless it is HZ or ISO-2022 text: the escape sequences of those are
//     plain, so the reading in that charset, if well-formed and everyday text, wins surely.
//  4. Otherwise each multi-byte charset (and UTF-16/32 without a mark) reads the sample,
//     and the reading with the largest share of everyday characters of its language is the
//     multi-byte guess (uchardet's name breaks a tie). Its confidence is the best of: ICU's
//     confidence for it where ICU has statistics to go on; how much it looks like text while the
//     next reading does not; and, where uchardet names the same charset, how much it looks like
//     text (two detectors that agree).
//  5. Against it stands a single-byte guess, ICU's best-supported single-byte match or else
//     uchardet's name, as sure as the best multi-byte reading is unlike text. The surer one wins.
CharsetGuess detect_charset(std::string_view sample, bool sample_is_cut) {
  if (auto guess = byte_order_mark_guess(sample)) return *guess;
  if (auto guess = wide_guess(sample, sample_is_cut)) return *guess;
  const Utf8Census utf8 = count_utf8(sample, sample_is_cut);
  if (census_says_utf8(utf8)) {
    return {"UTF-8", static_cast<double>(utf8.multibyte) /
                         static_cast<double>(utf8.multibyte + utf8.invalid)};
  }
  const bool has_nul = sample.find('\0') != std::string_view::npos;
  if (is_7bit(sample) && !has_nul) {
    if (auto guess = escape_guess(sample, sample_is_cut)) return *guess;
    return {sample.empty() ? "" : "ASCII", 1.0};
  }
  DetectorViews views{run_uchardet(sample), run_icu_detector(sample)};
  return weigh_readings(multibyte_readings(sample, sample_is_cut), views);
}

bool decodes_strictly(std::string_view bytes, std::string_view charset, bool may_end_cut) {
  SampleDecoder decoder(charset, true);
  return decoder.known() && decoder.feed(bytes, !may_end_cut, nullptr);
}

namespace {

std::size_t private_use_or_invalid(std::u32string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char32_t c) {
    return (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD || c == 0x1A;
  }));
}

// Code page 950, ICU's Big5, puts the Hong Kong supplementary characters (Cantonese words, names
// and places) into private use, which no reader shows and no rule matches; ICU's HKSCS converter
// reads them as the characters they are.
bool reads_better_as_hkscs(std::string_view sample, bool sample_is_cut) {
  const auto big5 = decode_sample(sample, icu_charset_name("BIG5"), sample_is_cut, false);
  if (!big5) return false;
  const std::size_t lost = private_use_or_invalid(*big5);
  if (lost == 0) return false;
  const auto hkscs = decode_sample(sample, icu_charset_name("BIG5-HKSCS"), sample_is_cut, false);
  return hkscs && private_use_or_invalid(*hkscs) < lost;
}

// What a sample is when it starts with the signature of a kind of file that is not text; null
// when it does not.
const char* binary_signature(std::string_view sample) {
  using namespace std::string_view_literals;
  static constexpr std::pair<std::string_view, const char*> kSignatures[] = {
      {"PK\x03\x04"sv, "a zip archive (a .docx, .xlsx or other Office file, or a .zip)"},
      {"PK\x05\x06"sv, "a zip archive"},
      {"PK\x07\x08"sv, "a zip archive"},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "an old Office document (.doc, .xls or .ppt)"},
      {"%PDF-"sv, "a PDF document"},
      {"{\\rtf"sv, "an RTF document"},
      {"\x89PNG\r\n\x1A\n"sv, "a PNG image"},
      {"\xFF\xD8\xFF"sv, "a JPEG image"},
      {"GIF87a"sv, "a GIF image"},
      {"GIF89a"sv, "a GIF image"},
      {"II*\0"sv, "a TIFF image"},
      {"MM\0*"sv, "a TIFF image"},
      {"\x1F\x8B"sv, "a gzip archive"},
      {"7z\xBC\xAF\x27\x1C"sv, "a 7-Zip archive"},
      {"Rar!\x1A\x07"sv, "a RAR archive"},
      {"\xFD"
       "7zXZ\0"sv,
       "an xz archive"},
      {"\x28\xB5\x2F\xFD"sv, "a zstd archive"},
      {"SQLite format 3\0"sv, "an SQLite database"},
      {"\x7F"
       "ELF"sv,
       "a program (ELF)"},
      {"\xCA\xFE\xBA\xBE"sv, "a program (Java class or Mach-O)"},
      {"\xCF\xFA\xED\xFE"sv, "a program (Mach-O)"},
      {"\xCE\xFA\xED\xFE"sv, "a program (Mach-O)"},
  };
  for (const auto& [signature, what] : kSignatures) {
    if (sample.starts_with(signature)) return what;
  }
  // "MZ" may begin a line of text; a program's header has NUL bytes right after it.
  if (sample.starts_with("MZ") && sample.substr(2, 62).find('\0') != std::string_view::npos) {
    return "a Windows program";
  }
  if (sample.size() >= 12 && sample.substr(0, 4) == "RIFF") {
    const std::string_view form = sample.substr(8, 4);
    if (form == "WEBP") return "a WebP image";
    if (form == "WAVE" || form == "AVI ") return "a sound or video file";
  }
  // ISO media: a box size (big-endian, small, so a NUL first) and the file-type box.
  if (sample.size() >= 8 && sample[0] == '\0' && sample.substr(4, 4) == "ftyp") {
    return "a video or image (MP4, HEIC)";
  }
  return nullptr;
}

[[noreturn]] void fail_not_text(const std::filesystem::path& input, const std::string& why) {
  throw NotTextFileError("cannot read '" + path_text(input) + "' as text: " + why);
}

// Where the text that tells the charset begins in `bytes`: the first byte outside ASCII, a NUL,
// or the start of an HZ or ISO-2022 escape; npos when there is none. `before` is the byte before
// `bytes` (0 at the start of the file).
std::size_t first_telling_byte(std::string_view bytes, char before) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const char previous = i ? bytes[i - 1] : before;
    // "~{" opens HZ text and ESC "$" designates a double-byte set of ISO-2022; the colour
    // escapes of a terminal log (ESC "[") are ASCII.
    const bool escape = (c == '{' && previous == '~') || (c == '$' && previous == '\x1B');
    if (c < 0x80 && c != 0 && !escape) continue;
    return escape ? i - (i > 0) : i;
  }
  return std::string_view::npos;
}

// A sample of `kCharsetSampleSize` bytes at most: `head`, then what follows in `file`.
std::string sample_from(std::string head, InputFile& file) {
  if (head.size() < kCharsetSampleSize) head += file.read_up_to(kCharsetSampleSize - head.size());
  head.resize(std::min(head.size(), kCharsetSampleSize));
  return head;
}

// For a file whose first sample is plain ASCII: the sample from its first byte that is not
// (see first_telling_byte), where the text that tells the charset begins: an English header or a
// log before Chinese, Japanese or Cyrillic text. Null when the rest of the file is ASCII too.
// Reads on from where `file` stands.
std::optional<std::string> sample_where_text_begins(InputFile& file, char last_read) {
  constexpr std::size_t kChunk = 64 * 1024;
  char before = last_read;
  for (;;) {
    std::string bytes = file.read_up_to(kChunk);
    if (bytes.empty()) return std::nullopt;
    const std::size_t at = first_telling_byte(bytes, before);
    if (at != std::string::npos) {
      // An escape whose ESC or "~" ended the chunk before keeps it.
      const bool lead_before =
          at == 0 && (before == '~' || before == '\x1B') && (bytes[0] == '{' || bytes[0] == '$');
      return sample_from(lead_before ? before + bytes : bytes.substr(at), file);
    }
    before = bytes.back();
  }
}

// A full sample that holds only a few bytes outside ASCII, none of them NUL, says little of the
// charset: a long English header whose Chinese text begins in its last bytes («…aaaa中» gives
// one GBK character, read as two Latin-1 letters). The sample from its first such byte holds
// those and the text after them.
constexpr std::size_t kFewTellingBytes = 64;

std::optional<std::size_t> later_start_of_few_telling_bytes(std::string_view sample) {
  if (sample.find('\0') != std::string_view::npos) return std::nullopt;
  const std::size_t telling = static_cast<std::size_t>(
      std::count_if(sample.begin(), sample.end(), [](char c) { return (c & 0x80) != 0; }));
  if (telling == 0 || telling >= kFewTellingBytes) return std::nullopt;
  const std::size_t at = first_telling_byte(sample, 0);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return at;
}

// The guess for a sample; a detector that fails is logged and leaves no guess.
std::optional<CharsetGuess> guess_or_log(std::string_view sample, bool sample_is_cut) {
  try {
    return detect_charset(sample, sample_is_cut);
  } catch (const std::exception& e) {
    logger().error(std::string("Error detecting encoding: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace

bool is_wide_charset(std::string_view charset) {
  const std::string key = upper(charset);
  return key == "UTF-16LE" || key == "UTF-16BE" || key == "UTF-32LE" || key == "UTF-32BE";
}

std::string choose_charset(std::string_view sample, bool sample_is_cut, const CharsetGuess& guess) {
  // ASCII is a subset of UTF-8: decoding an ASCII guess as UTF-8 keeps non-ASCII text that comes
  // after the sample (and sends it to GB18030 if it turns out to be that, see mask_txt_file).
  // ISO-8859-1 is read as windows-1252, as browsers do: its C1 controls are never text, while
  // the euro sign, dashes and curly quotes of windows-1252 sit on those bytes.
  const std::string key = family(guess.name);
  const std::string named = key == "UTF-8"        ? "utf-8"
                            : key == "ISO-8859-1" ? "WINDOWS-1252"
                                                  : guess.name;
  // A guess that names nothing is no sure UTF-8: the bytes decide.
  bool unsure = guess.confidence < kConfidentGuess || named.empty();
  if (!named.empty() && !icu_knows(icu_charset_name(named))) {
    logger().warning("Cannot decode the detected charset " + named +
                     ", trying utf-8 and gb18030 instead");
    unsure = true;
  }
  std::string charset = named.empty() ? "utf-8" : named;
  if (unsure) {
    if (decodes_strictly(sample, "UTF-8", sample_is_cut)) return "utf-8";
    if (decodes_strictly(sample, "GB18030", sample_is_cut)) return "gb18030";
    if (!icu_knows(icu_charset_name(charset))) return "utf-8";
  }
  if (family(charset) == "BIG5" && reads_better_as_hkscs(sample, sample_is_cut)) {
    return "BIG5-HKSCS";
  }
  return charset;
}

CharsetChoice detect_file_charset(const std::filesystem::path& input) {
  // A file that cannot be opened or read fails here, once: nothing is logged for it.
  InputFile file(input);
  std::string sample = file.read_up_to(kCharsetSampleSize);
  bool cut = sample.size() == kCharsetSampleSize;
  if (const char* what = binary_signature(sample)) {
    fail_not_text(input, "it is " + std::string(what) + ", not a text file");
  }
  CharsetChoice choice{"utf-8", {}, false};
  std::optional<CharsetGuess> guess = guess_or_log(sample, cut);
  bool later_sample = false;
  std::optional<std::string> later;
  if (guess && guess->name == "ASCII" && cut) {
    later = sample_where_text_begins(file, sample.back());
  } else if (cut) {
    if (const std::optional<std::size_t> at = later_start_of_few_telling_bytes(sample)) {
      later = sample_from(sample.substr(*at), file);
    }
  }
  if (later) {
    sample = std::move(*later);
    cut = sample.size() == kCharsetSampleSize;
    later_sample = true;
    guess = guess_or_log(sample, cut);
    // After ASCII text, UTF-16 or UTF-32 would misread the ASCII: the bytes decide instead.
    if (guess && is_wide_charset(guess->name)) guess = CharsetGuess{};
  }
  const bool has_nul = sample.find('\0') != std::string::npos;
  if (guess) {
    choice.guess = *guess;
    choice.charset = choose_charset(sample, cut, *guess);
  }
  if (has_nul && (later_sample || !is_wide_charset(choice.charset))) {
    fail_not_text(input,
                  "it holds NUL bytes outside UTF-16 or UTF-32 text, so it is not a text file");
  }
  choice.clean_utf8_sample = choice.charset == "utf-8" && decodes_strictly(sample, "UTF-8", cut);
  return choice;
}

namespace {

constexpr std::size_t kFileChunk = 64 * 1024;

// The UTF-8 census of a whole file, streaming: a sequence cut by the end of a chunk is counted
// with the next one.
Utf8Census count_file_utf8(InputFile& file) {
  Utf8Census census;
  std::string bytes;
  for (bool last = false; !last;) {
    const std::string chunk = file.read_up_to(kFileChunk);
    last = chunk.size() < kFileChunk;
    bytes += chunk;
    std::size_t end = bytes.size();
    if (!last) {
      for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const unsigned char b = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((b & 0xC0) == 0x80) continue;
        if (b >= 0xC0) end = bytes.size() - back;
        break;
      }
    }
    const Utf8Census part = count_utf8(std::string_view(bytes).substr(0, end), false);
    census.multibyte += part.multibyte;
    census.invalid += part.invalid;
    bytes.erase(0, end);
  }
  return census;
}

}  // namespace

bool reads_better_as_gb18030(const std::filesystem::path& input) {
  // The detector's test for UTF-8, on the whole file.
  {
    InputFile file(input);
    if (census_says_utf8(count_file_utf8(file))) return false;
  }
  // Otherwise the reading more like everyday text, as the detector weighs multi-byte readings.
  InputFile file(input);
  SampleDecoder utf8("UTF-8", false);
  SampleDecoder gb18030("GB18030", false);
  ReadabilityCount as_utf8;
  ReadabilityCount as_gb18030;
  std::u32string text;
  for (bool last = false; !last;) {
    const std::string bytes = file.read_up_to(kFileChunk);
    last = bytes.size() < kFileChunk;
    text.clear();
    utf8.feed(bytes, last, &text);
    as_utf8.add(text);
    text.clear();
    gb18030.feed(bytes, last, &text);
    as_gb18030.add(text);
  }
  double utf8_likeness = 0.0;
  for (std::size_t language = 0; language < kLanguages; ++language) {
    utf8_likeness = std::max(utf8_likeness,
                             text_likeness(as_utf8.readability(static_cast<Language>(language))));
  }
  const double gb18030_score =
      text_likeness(as_gb18030.readability(kSimplified)) * as_gb18030.validity();
  return gb18030_score > utf8_likeness * as_utf8.validity();
}

std::string icu_charset_name(std::string_view charset) {
  // The detector's names that ICU spells differently or decodes better as a superset; ICU knows
  // the others as they are. Korean files from Windows are code page 949, a superset of EUC-KR.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRenamed{{
      {"ASCII", "UTF-8"},
      {"BIG5-HKSCS", "big5hk"},
      {"HZ-GB-2312", "HZ"},
      {"MAC-CYRILLIC", "x-mac-cyrillic"},
      {"MAC-CENTRALEUROPE", "x-mac-centraleurroman"},
      {"UHC", "windows-949"},
      {"EUC-KR", "windows-949"},
  }};
  const std::string key = upper(charset);
  for (const auto& [from, to] : kRenamed) {
    if (key == from) return std::string(to);
  }
  return std::string(charset);
}

}  // namespace velmora
