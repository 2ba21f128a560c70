// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ai/wordpiece_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <stdexcept>

#include "common/error.h"
#include "common/json_file.h"
#include "common/text.h"

namespace velmora {
namespace {

// A word longer than this many characters (after normalisation) is not split and reads as [UNK].
constexpr std::size_t kMaxCharsPerWord = 100;

bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// The compatibility ideographs: each has a canonical decomposition to a unified ideograph (a few
// in the first block have none), which is what a vocabulary lists.
bool is_compatibility_ideograph(char32_t c) {
  return (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// What the cleaning step does with one original character.
enum class CharClass { drop, separator, ideograph, other };

CharClass classify(char32_t c) {
  if (c < 0x80) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return CharClass::separator;
    if (c < 0x20 || c == 0x7F) return CharClass::drop;
    return CharClass::other;
  }
  if (is_cjk_ideograph(c)) return CharClass::ideograph;
  if (c == kReplacementChar) return CharClass::drop;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return CharClass::separator;
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
      return CharClass::drop;
    default:
      return CharClass::other;
  }
}

bool is_punctuation(char32_t c) {
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
      (c >= 123 && c <= 126)) {
    return true;
  }
  if (c < 0x80) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

const UNormalizer2* nfd() {
  static const UNormalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU: no NFD normalizer");
    return n;
  }();
  return instance;
}

// Lower-cases one character and strips its accents (canonical decomposition without the
// non-spacing marks), appending what is left. Simple lower-casing suffices: the only character
// whose full mapping is longer (U+0130) differs from its simple mapping by a mark that is stripped.
template <typename Sink>
void normalize_char(char32_t c, Sink&& sink) {
  if (c < 0x80) {
    sink(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  const auto lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  UChar buffer[32];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = unorm2_getDecomposition(nfd(), static_cast<UChar32>(lower), buffer,
                                                 static_cast<int32_t>(std::size(buffer)), &status);
  if (U_FAILURE(status) || length < 0) {
    if (u_charType(static_cast<UChar32>(lower)) != U_NON_SPACING_MARK) sink(lower);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 part;
    U16_NEXT(buffer, i, length, part);
    if (u_charType(part) != U_NON_SPACING_MARK) sink(static_cast<char32_t>(part));
  }
}

std::string read_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    throw std::runtime_error("vocabulary '" + path_text(file) + "' is a directory");
  }
  return read_file_bytes(file);
}

}  // namespace

WordpieceTokenizer::WordpieceTokenizer(const std::filesystem::path& vocab_file, bool lower_case)
    : lower_case_(lower_case) {
  const std::string bytes = read_file(vocab_file);
  const auto text = utf8_to_u32_strict(bytes);
  if (!text) throw std::runtime_error("vocabulary '" + path_text(vocab_file) + "' is not UTF-8");
  std::int64_t id = 0;
  for (std::size_t from = 0; from < text->size(); ++id) {
    std::size_t to = text->find(U'\n', from);
    if (to == std::u32string::npos) to = text->size();
    std::u32string_view line(text->data() + from, to - from);
    while (!line.empty() && (line.back() == U'\r' || line.back() == U'\n')) line.remove_suffix(1);
    // A repeated entry takes the later line's id, as the line number is the id.
    if (line.size() > 2 && line.substr(0, 2) == U"##") {
      continuations_.insert_or_assign(std::u32string(line.substr(2)), id);
    }
    words_.insert_or_assign(std::u32string(line), id);
    from = to + 1;
  }
  vocab_size_ = static_cast<std::size_t>(id);
  cls_id_ = token_to_id(U"[CLS]");
  sep_id_ = token_to_id(U"[SEP]");
  unk_id_ = token_to_id(U"[UNK]");
  for (const char* special : {"[CLS]", "[SEP]", "[UNK]"}) {
    if (token_to_id(utf8_to_u32(special)) < 0) {
      throw std::runtime_error("vocabulary '" + path_text(vocab_file) + "' has no " + special +
                               " token");
    }
  }
}

std::int64_t WordpieceTokenizer::token_to_id(std::u32string_view token) const {
  const auto it = words_.find(token);
  return it == words_.end() ? -1 : it->second;
}

TokenEncoding WordpieceTokenizer::encode(std::u32string_view text) const {
  TokenEncoding out;
  out.ids.reserve(text.size() + 2);
  out.offsets.reserve(text.size() + 2);
  out.ids.push_back(cls_id_);
  out.offsets.emplace_back(0, 0);

  // A cased vocabulary is looked up with the text's own characters.
  const auto normalize = [this](char32_t c, auto&& sink) {
    if (lower_case_) {
      normalize_char(c, sink);
    } else {
      sink(c);
    }
  };
  std::vector<Char> word;
  const auto flush = [&] {
    if (!word.empty()) append_word(word, out);
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    switch (classify(c)) {
      case CharClass::drop:
        break;
      case CharClass::separator:
        flush();
        break;
      case CharClass::ideograph: {
        // An ideograph is a word of its own: one lookup, no sub-word search.
        flush();
        if (is_compatibility_ideograph(c)) {
          normalize(c, [&](char32_t n) { word.push_back({n, i}); });
          flush();
          break;
        }
        const auto it = words_.find(std::u32string_view(&c, 1));
        out.ids.push_back(it == words_.end() ? unk_id_ : it->second);
        out.offsets.emplace_back(i, i + 1);
        break;
      }
      case CharClass::other:
        normalize(c, [&](char32_t n) {
          if (is_punctuation(n)) {
            flush();
            word.push_back({n, i});
            flush();
          } else {
            word.push_back({n, i});
          }
        });
        break;
    }
  }
  flush();

  out.ids.push_back(sep_id_);
  out.offsets.emplace_back(0, 0);
  return out;
}

// Greedy longest-match-first split of one word into vocabulary pieces; a word that cannot be
// split completely becomes a single [UNK] over the whole word.
void WordpieceTokenizer::append_word(const std::vector<Char>& word, TokenEncoding& out) const {
  const std::size_t whole_start = word.front().source;
  const std::size_t whole_end = word.back().source + 1;
  if (word.size() > kMaxCharsPerWord) {
    out.ids.push_back(unk_id_);
    out.offsets.emplace_back(whole_start, whole_end);
    return;
  }
  std::u32string chars;
  chars.reserve(word.size());
  for (const Char& ch : word) chars.push_back(ch.c);

  const std::size_t mark = out.ids.size();
  for (std::size_t start = 0; start < chars.size();) {
    const Vocab& vocab = start == 0 ? words_ : continuations_;
    std::size_t end = chars.size();
    std::int64_t found = -1;
    for (; end > start; --end) {
      const auto it = vocab.find(std::u32string_view(chars).substr(start, end - start));
      if (it != vocab.end()) {
        found = it->second;
        break;
      }
    }
    if (found < 0) {
      out.ids.resize(mark);
      out.offsets.resize(mark);
      out.ids.push_back(unk_id_);
      out.offsets.emplace_back(whole_start, whole_end);
      return;
    }
    out.ids.push_back(found);
    out.offsets.emplace_back(word[start].source, word[end - 1].source + 1);
    start = end;
  }
}

}  // namespace velmora
