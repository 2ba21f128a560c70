#pragma once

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
  // `name` names the input in messages. Throws std::runtime_error when ICU does not know `charset`.
  TxtLineReader(std::FILE* input, std::string_view charset, std::string name);
  ~TxtLineReader();
  TxtLineReader(const TxtLineReader&) = delete;
  TxtLineReader& operator=(const TxtLineReader&) = delete;

  // Replaces `line` with the next line, line feed included when it had a break; false at the end.
  // Throws std::runtime_error when the stream cannot be read and TxtDecodeError when decoding
  // fails.
  bool next_line(std::u32string& line);

 private:
  bool fill();
  void decode(const char* bytes, std::size_t size, bool flush);
  void decode_utf8(const char* bytes, std::size_t size, bool flush);

  struct Converter;
  std::FILE* input_;
  std::string name_;
  std::unique_ptr<Converter> converter_;
  bool utf8_ = false;
  std::string carry_;  // UTF-8 bytes held back for the next chunk
  std::vector<char> bytes_;
  std::vector<char16_t> units_;
  std::u32string decoded_;
  std::size_t pos_ = 0;
  char16_t pending_lead_ = 0;  // a high surrogate whose partner comes with the next output
  bool at_start_ = true;
  bool pending_cr_ = false;
  bool eof_ = false;
};

// `text` in UTF-8 with every line feed written as the platform's line separator.
std::string to_output_utf8(std::u32string_view text);

}  // namespace velmora
