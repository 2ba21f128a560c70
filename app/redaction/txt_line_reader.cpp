#include "redaction/txt_line_reader.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <cerrno>
#include <cstring>

#include "common/directories.h"
#include "common/text.h"

namespace velmora {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// ICU's own substitution writes U+001A for some single-byte charsets; every undecodable sequence
// here becomes U+FFFD, whatever the charset.
void substitute_replacement_char(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                 UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close and clone need nothing
  static const UChar kFffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, err);
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

struct TxtLineReader::Converter {
  UConverter* handle = nullptr;
  ~Converter() {
    if (handle) ucnv_close(handle);
  }
};

TxtLineReader::TxtLineReader(std::FILE* input, std::string_view charset, std::string name)
    : input_(input), name_(std::move(name)), converter_(std::make_unique<Converter>()) {
  UErrorCode err = U_ZERO_ERROR;
  const std::string charset_name(charset);
  converter_->handle = ucnv_open(charset_name.c_str(), &err);
  if (U_FAILURE(err) || !converter_->handle) {
    throw std::runtime_error("cannot read '" + name_ + "': the text encoding '" + charset_name +
                             "' is not supported");
  }
  ucnv_setToUCallBack(converter_->handle, substitute_replacement_char, nullptr, nullptr, nullptr,
                      &err);
  if (U_FAILURE(err)) {
    throw std::runtime_error("cannot read '" + name_ + "': " + u_errorName(err));
  }
}

TxtLineReader::~TxtLineReader() = default;

bool TxtLineReader::next_line(std::u32string& line) {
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
    const std::size_t got = std::fread(bytes_.data(), 1, bytes_.size(), input_);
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

void TxtLineReader::decode(const char* bytes, std::size_t size, bool flush) {
  units_.resize(kReadChunk);
  UChar* const units = units_.data();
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

std::string to_output_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char32_t c : text) {
    if (c == U'\n') {
      out.append(kLineSeparator);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace velmora
