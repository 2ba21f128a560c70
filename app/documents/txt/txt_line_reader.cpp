// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/txt/txt_line_reader.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/directories.h"
#include "common/text.h"

namespace velmora {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// ICU's own substitution writes U+001A for some single-byte charsets; every undecodable sequence
// here becomes U+FFFD, whatever the charset. The context is a flag that records that it did.
void substitute_replacement_char(const void* replaced, UConverterToUnicodeArgs* args, const char*,
                                 int32_t, UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  static const UChar kFffd = 0xFFFD;
  *static_cast<bool*>(const_cast<void*>(replaced)) = true;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, err);
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Room for one line of output from one code point: the longest UTF-8 form, or the separator.
static_assert(kLineSeparator.size() <= 4);
constexpr std::size_t kMaxOutputBytes = 4;

char* encode_output_to(std::u32string_view text, char* p) {
  if constexpr (kLineSeparator == "\n") {
    return encode_utf8_to(text, p);
  } else {
    for (;;) {
      const std::size_t lf = text.find(U'\n');
      if (lf == std::u32string_view::npos) return encode_utf8_to(text, p);
      p = encode_utf8_to(text.substr(0, lf), p);
      p = std::copy(kLineSeparator.begin(), kLineSeparator.end(), p);
      text.remove_prefix(lf + 1);
    }
  }
}

}  // namespace

struct TxtLineReader::Converter {
  UConverter* handle = nullptr;
  bool replaced = false;
  ~Converter() {
    if (handle) ucnv_close(handle);
  }
};

TxtLineReader::TxtLineReader(std::FILE* input, std::string_view charset, std::string name,
                             bool fail_on_invalid, std::uintmax_t input_size)
    : input_(input),
      name_(std::move(name)),
      converter_(std::make_unique<Converter>()),
      fail_on_invalid_(fail_on_invalid),
      input_size_(input_size) {
  UErrorCode err = U_ZERO_ERROR;
  const std::string charset_name(charset);
  converter_->handle = ucnv_open(charset_name.c_str(), &err);
  if (U_FAILURE(err) || !converter_->handle) {
    throw std::runtime_error("cannot read '" + name_ + "': the text encoding '" + charset_name +
                             "' is not supported");
  }
  utf8_ = std::string_view(ucnv_getName(converter_->handle, &err)) == "UTF-8";
  if (fail_on_invalid_) {
    ucnv_setToUCallBack(converter_->handle, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &err);
  } else {
    ucnv_setToUCallBack(converter_->handle, substitute_replacement_char, &converter_->replaced,
                        nullptr, nullptr, &err);
  }
  if (U_FAILURE(err)) {
    throw std::runtime_error("cannot read '" + name_ + "': " + u_errorName(err));
  }
}

TxtLineReader::~TxtLineReader() = default;

bool TxtLineReader::replaced_bytes() const { return replaced_utf8_ || converter_->replaced; }

bool TxtLineReader::next_line(std::u32string& line) {
  if (utf8_) return next_line_utf8(line);
  line.clear();
  for (;;) {
    if (pos_ == decoded_.size() && !fill()) return !line.empty();
    if (pending_cr_) {
      pending_cr_ = false;
      if (decoded_[pos_] == U'\n') ++pos_;
      continue;
    }
    std::size_t end = pos_;
    while (end < decoded_.size() && decoded_[end] != U'\n' && decoded_[end] != U'\r') ++end;
    make_room(line, end - pos_);
    line.append(decoded_, pos_, end - pos_);
    if (end == decoded_.size()) {
      pos_ = end;
      continue;
    }
    pending_cr_ = decoded_[end] == U'\r';
    pos_ = end + 1;
    line.push_back(U'\n');
    return true;
  }
}

// Decodes the next chunk of input into `decoded_`; false when the input is used up.
bool TxtLineReader::fill() {
  decoded_.clear();
  pos_ = 0;
  bytes_.resize(kReadChunk);
  while (decoded_.empty() && !eof_) {
    errno = 0;
    const std::size_t got = std::fread(bytes_.data(), 1, bytes_.size(), input_);
    read_bytes_ += got;
    if (got < bytes_.size()) {
      if (std::ferror(input_)) {
        const int code = errno;
        throw std::runtime_error("cannot read '" + name_ +
                                 "': " + (code ? std::strerror(code) : "read error"));
      }
      eof_ = true;
    }
    decode(bytes_.data(), got, eof_);
  }
  if (at_start_ && !decoded_.empty()) {
    at_start_ = false;
    if (decoded_.front() == U'\uFEFF') pos_ = 1;
  }
  return pos_ < decoded_.size();
}

// Charsets other than UTF-8, through ICU.
void TxtLineReader::decode(const char* bytes, std::size_t size, bool flush) {
  units_.resize(kReadChunk);
  UChar* const units = units_.data();
  decoded_.reserve(kReadChunk);
  const char* source = bytes;
  const char* const source_end = bytes + size;
  for (;;) {
    UChar* target = units;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_toUnicode(converter_->handle, &target, units + kReadChunk, &source, source_end, nullptr,
                   flush, &err);
    for (const UChar* u = units; u != target; ++u) {
      const char16_t unit = static_cast<char16_t>(*u);
      if (pending_lead_) {
        const char16_t lead = pending_lead_;
        pending_lead_ = 0;
        if (is_low_surrogate(unit)) {
          decoded_.push_back(0x10000 + ((char32_t(lead) - 0xD800) << 10) + (unit - 0xDC00));
          continue;
        }
        decoded_.push_back(kReplacementChar);
      }
      if (is_high_surrogate(unit)) {
        pending_lead_ = unit;
      } else {
        decoded_.push_back(is_low_surrogate(unit) ? kReplacementChar : char32_t(unit));
      }
    }
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(err)) {
      throw TxtDecodeError("cannot decode '" + name_ + "': " + u_errorName(err));
    }
    break;
  }
  if (flush && pending_lead_) {
    pending_lead_ = 0;
    decoded_.push_back(kReplacementChar);
  }
}

// UTF-8, the common case, is decoded without ICU's detour through UTF-16, straight from the byte
// buffer into the line. LF and CR are ASCII and never part of a multi-byte sequence, so lines are
// cut on bytes and decoding a line alone gives what decoding the whole text would.
bool TxtLineReader::next_line_utf8(std::u32string& line) {
  line.clear();
  for (;;) {
    if (begin_ == end_ && !fill_utf8()) return !line.empty();
    const char* const bytes = bytes_.data();
    if (pending_cr_) {
      pending_cr_ = false;
      if (bytes[begin_] == '\n') ++begin_;
      continue;
    }
    const auto find = [&](char c) {
      const void* hit = std::memchr(bytes + begin_, c, end_ - begin_);
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes) : end_;
    };
    if (!ends_known_ || lf_ < begin_) lf_ = find('\n');
    if (!ends_known_ || cr_ < begin_) cr_ = find('\r');
    ends_known_ = true;
    const std::size_t stop = std::min(lf_, cr_);
    if (stop < end_) {
      append_utf8_decoded(line, begin_, stop);
      at_start_ = false;
      pending_cr_ = bytes[stop] == '\r';
      begin_ = stop + 1;
      line.push_back(U'\n');
      return true;
    }
    // The line goes on past the buffer. A sequence that may be cut by the end of the buffer is
    // held back, from its lead byte: a lead byte never belongs to the sequence before it, so the
    // replacement characters come out as for the undivided text.
    std::size_t cut = end_;
    if (!eof_) {
      for (std::size_t back = 1; back <= 3 && back <= end_ - begin_; ++back) {
        const unsigned char b = static_cast<unsigned char>(bytes[end_ - back]);
        if ((b & 0xC0) == 0x80) continue;
        if (b >= 0xC0) cut = end_ - back;
        break;
      }
    }
    append_utf8_decoded(line, begin_, cut);
    begin_ = cut;
    if (!fill_utf8()) return !line.empty();
  }
}

// Moves the held-back bytes to the front of the buffer and reads the next chunk after them; false
// when no bytes are left.
bool TxtLineReader::fill_utf8() {
  if (eof_) return begin_ < end_;
  if (!scratch_) {
    bytes_.resize(kReadChunk + 4);
    scratch_ = std::make_unique_for_overwrite<char32_t[]>(kReadChunk + 4);
  }
  const std::size_t held = end_ - begin_;
  std::memmove(bytes_.data(), bytes_.data() + begin_, held);
  begin_ = 0;
  end_ = held;
  ends_known_ = false;
  errno = 0;
  const std::size_t got = std::fread(bytes_.data() + held, 1, kReadChunk, input_);
  read_bytes_ += got;
  if (got < kReadChunk) {
    if (std::ferror(input_)) {
      const int code = errno;
      throw std::runtime_error("cannot read '" + name_ +
                               "': " + (code ? std::strerror(code) : "read error"));
    }
    eof_ = true;
  }
  end_ += got;
  return end_ > 0;
}

// Appends the code points of bytes [from, to); the first code point of the input is dropped when
// it is a byte-order mark.
void TxtLineReader::append_utf8_decoded(std::u32string& line, std::size_t from, std::size_t to) {
  if (from == to) return;
  const char32_t* first = scratch_.get();
  const std::string_view bytes(bytes_.data() + from, to - from);
  const char32_t* const last = decode_utf8_to(bytes, scratch_.get());
  // A U+FFFD in the output is either one in the input or the mark of undecodable bytes.
  if ((fail_on_invalid_ || !replaced_utf8_) && std::find(first, last, kReplacementChar) != last &&
      !is_valid_utf8(bytes)) {
    if (fail_on_invalid_) {
      throw TxtDecodeError("cannot decode '" + name_ + "': the bytes are not valid UTF-8");
    }
    replaced_utf8_ = true;
  }
  if (at_start_) {
    at_start_ = false;
    if (first != last && *first == U'\uFEFF') ++first;
  }
  make_room(line, static_cast<std::size_t>(last - first));
  line.append(first, static_cast<std::size_t>(last - first));
}

// A line that grows by doubling holds itself twice for a moment at every step, which for a line
// of many megabytes is the largest memory of the whole run. Once a line is that long, it is given
// room at once for every byte still to come (a byte never decodes to more than one character, in
// the charsets a text file is read in): room that is never written takes no memory.
void TxtLineReader::make_room(std::u32string& line, std::size_t more) const {
  constexpr std::size_t kLongLine = 1 << 20;
  if (line.size() < kLongLine || line.capacity() - line.size() >= more) return;
  if (input_size_ <= read_bytes_) return;
  // Bounded, so that a long line early in a huge file does not claim room for the whole file
  // where address space or committed memory is counted; beyond it the line grows as it comes.
  constexpr std::uintmax_t kMostRoom = std::uintmax_t{1} << 28;
  const std::uintmax_t rest =
      std::min(input_size_ - read_bytes_ + (end_ - begin_) + more, kMostRoom);
  if (rest > line.max_size() - line.size()) return;
  try {
    line.reserve(line.size() + static_cast<std::size_t>(rest));
  } catch (const std::bad_alloc&) {
    // Not that much room in one piece: the line grows as it comes.
  }
}

std::string to_output_utf8(std::u32string_view text) {
  std::string out(text.size() * kMaxOutputBytes, '\0');
  out.resize(static_cast<std::size_t>(encode_output_to(text, out.data()) - out.data()));
  return out;
}

std::string_view OutputUtf8Encoder::encode(std::u32string_view text) {
  const std::size_t room = text.size() * kMaxOutputBytes;
  if (room > capacity_) {
    capacity_ = std::max(room, capacity_ * 2);
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  }
  return std::string_view(
      buffer_.get(),
      static_cast<std::size_t>(encode_output_to(text, buffer_.get()) - buffer_.get()));
}

}  // namespace velmora
