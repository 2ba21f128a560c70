// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

// The token ids of one whole text and, per token, its code-point offsets [first, second) into
// that text. The classification token comes first and the separator token last, both at (0, 0).
struct TokenEncoding {
  std::vector<std::int64_t> ids;
  std::vector<std::pair<std::size_t, std::size_t>> offsets;
};

// A BERT WordPiece tokenizer built from a "vocab.txt": text cleaning, one token per CJK ideograph,
// lower-casing with accent stripping (uncased models, the default), punctuation split, then greedy
// longest-match-first sub-words ("##" continuations). Immutable once built, so one instance may be
// read from any thread; not copyable because the vocabulary is large.
class WordpieceTokenizer {
 public:
  // Reads the vocabulary, one token per line, the line number being the id. Throws
  // std::runtime_error naming the file when it cannot be read, is not UTF-8, or lacks one of
  // "[CLS]", "[SEP]" and "[UNK]". A cased model's vocabulary wants `lower_case` false: the text's
  // characters are then looked up as they are.
  explicit WordpieceTokenizer(const std::filesystem::path& vocab_file, bool lower_case = true);
  WordpieceTokenizer(const WordpieceTokenizer&) = delete;
  WordpieceTokenizer& operator=(const WordpieceTokenizer&) = delete;

  // Encodes the whole text, never truncated. Throws only std::bad_alloc.
  TokenEncoding encode(std::u32string_view text) const;

  // The id of a vocabulary entry, or -1 when it has none.
  std::int64_t token_to_id(std::u32string_view token) const;
  std::size_t vocab_size() const { return vocab_size_; }
  std::int64_t cls_id() const { return cls_id_; }
  std::int64_t sep_id() const { return sep_id_; }
  std::int64_t unk_id() const { return unk_id_; }

 private:
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::u32string_view s) const noexcept {
      return std::hash<std::u32string_view>{}(s);
    }
  };
  using Vocab = std::unordered_map<std::u32string, std::int64_t, ViewHash, std::equal_to<>>;

  // One normalized character and the index of the original character it came from.
  struct Char {
    char32_t c;
    std::size_t source;
  };
  void append_word(const std::vector<Char>& word, TokenEncoding& out) const;

  Vocab words_;          // entries that may begin a word
  Vocab continuations_;  // entries "##x", stored as "x"
  std::size_t vocab_size_ = 0;
  bool lower_case_ = true;
  std::int64_t cls_id_ = -1;
  std::int64_t sep_id_ = -1;
  std::int64_t unk_id_ = -1;
};

}  // namespace velmora
