// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The decoder itself reported a failure (not merely an undecodable byte, which becomes U+FFFD).
class TxtDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a byte stream in a named charset, line by line, holding only a buffer and the current line.
// A line ends after LF, CR LF or a lone CR; each is delivered as one LF at the end of the line.
// Undecodable bytes become U+FFFD; a byte-order mark at the start is dropped. Not thread-safe.
class TxtLineReader {
 public:
  // Borrows `input` (an open byte stream) and opens an ICU converter for `charset` (an ICU name).
  // `name` names the input in messages. With `fail_on_invalid`, undecodable bytes make next_line
  // throw TxtDecodeError instead of becoming U+FFFD. `input_size`, the stream's size in bytes when
  // known (0: not known), lets a line that outgrows the read buffer be given room for the rest of
  // the input at once. Throws std::runtime_error when ICU does not know `charset`.
  TxtLineReader(std::FILE* input, std::string_view charset, std::string name,
                bool fail_on_invalid = false, std::uintmax_t input_size = 0);
  ~TxtLineReader();
  TxtLineReader(const TxtLineReader&) = delete;
  TxtLineReader& operator=(const TxtLineReader&) = delete;

  // Replaces `line` with the next line, line feed included when it had a break; false at the end.
  // Throws std::runtime_error when the stream cannot be read and TxtDecodeError when decoding
  // fails (with `fail_on_invalid`, also at the first undecodable bytes).
  bool next_line(std::u32string& line);

  // True once undecodable bytes have become U+FFFD in a line delivered (never with
  // `fail_on_invalid`, which throws instead).
  bool replaced_bytes() const;

 private:
  bool fill();
  void decode(const char* bytes, std::size_t size, bool flush);
  bool next_line_utf8(std::u32string& line);
  bool fill_utf8();
  void append_utf8_decoded(std::u32string& line, std::size_t from, std::size_t to);
  void make_room(std::u32string& line, std::size_t more) const;

  struct Converter;
  std::FILE* input_;
  std::string name_;
  std::unique_ptr<Converter> converter_;
  bool utf8_ = false;
  bool fail_on_invalid_ = false;
  bool replaced_utf8_ = false;  // the UTF-8 path's replacements; ICU's are kept in `converter_`
  // UTF-8 input is decoded straight from the byte buffer: `bytes_` holds the unread bytes in
  // [begin_, end_), and lf_ / cr_ the first LF / CR at or after begin_ (end_ when there is none).
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t lf_ = 0;
  std::size_t cr_ = 0;
  bool ends_known_ = false;
  std::unique_ptr<char32_t[]> scratch_;
  std::vector<char> bytes_;
  std::vector<char16_t> units_;
  std::u32string decoded_;
  std::size_t pos_ = 0;
  char16_t pending_lead_ = 0;  // a high surrogate whose partner comes with the next output
  bool at_start_ = true;
  bool pending_cr_ = false;
  bool eof_ = false;
  std::uintmax_t input_size_ = 0;
  std::uintmax_t read_bytes_ = 0;  // bytes taken from the stream so far
};

// `text` in UTF-8 with every line feed written as the platform's line separator.
std::string to_output_utf8(std::u32string_view text);

// Encodes text as to_output_utf8 does into storage kept from call to call, so that a stream of
// lines allocates only when a line is longer than every one before it. Not thread-safe.
class OutputUtf8Encoder {
 public:
  // The encoded bytes of `text`; valid until the next call.
  std::string_view encode(std::u32string_view text);

 private:
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace velmora
