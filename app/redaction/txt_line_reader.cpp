/*
 * Turns a byte stream into lines of code points, and text back into UTF-8 for output. A request
 * for a line scans a shared buffer of decoded text and refills it from the stream, one chunk at a
 * time, whenever it runs dry. UTF-8 input is decoded directly, other charsets go through ICU and
 * UTF-16. Since a chunk may end inside a byte sequence, a surrogate pair or a CR LF, the reader
 * carries the unfinished part over to the next chunk, and the last decode flushes what is left.
 */
#include "redaction/txt_line_reader.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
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
  // ICU enters the callback with the error already set; unless it is cleared, the write below does
  // nothing and the conversion stops.
  static const UChar kFffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kFffd, 1, 0, err);
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Appends the code points of `bytes`: well-formed text on a fast path, and from the first flaw on
// the common replacing decoder, which turns each maximal bad subpart into one U+FFFD.
void append_utf8_decoded(std::u32string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  // One slot per byte is enough, as each code point or replacement uses up at least one byte; the
  // surplus is cut off at the end.
  out.resize(start + bytes.size());
  char32_t* o = out.data() + start;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    const unsigned char b = *p;
    if (b < 0x80) {
      *o++ = b;
      ++p;
      continue;
    }
    const std::ptrdiff_t left = end - p;
    // Leads C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF && left >= 2 && is_continuation(p[1])) {
      *o++ = (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
      p += 2;
      continue;
    }
    // After E0 a second byte below A0 would be overlong, and after ED one above 9F would encode a
    // surrogate.
    if (b >= 0xE0 && b <= 0xEF && left >= 3 && is_continuation(p[1]) && is_continuation(p[2]) &&
        !(b == 0xE0 && p[1] < 0xA0) && !(b == 0xED && p[1] > 0x9F)) {
      *o++ = (char32_t(b & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      p += 3;
      continue;
    }
    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
    // U+10FFFF.
    if (b >= 0xF0 && b <= 0xF4 && left >= 4 && is_continuation(p[1]) && is_continuation(p[2]) &&
        is_continuation(p[3]) && !(b == 0xF0 && p[1] < 0x90) && !(b == 0xF4 && p[1] > 0x8F)) {
      *o++ = (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      p += 4;
      continue;
    }
    const std::u32string rest =
        utf8_to_u32(std::string_view(reinterpret_cast<const char*>(p), end - p));
    o = std::copy(rest.begin(), rest.end(), o);
    break;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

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
  // ICU gives its canonical name here, so an alias such as "utf8" takes the direct path too.
  utf8_ = std::string_view(ucnv_getName(converter_->handle, &err)) == "UTF-8";
  ucnv_setToUCallBack(converter_->handle, substitute_replacement_char, nullptr, nullptr, nullptr,
                      &err);
  if (U_FAILURE(err)) {
    throw std::runtime_error("cannot read '" + name_ + "': " + u_errorName(err));
  }
}

// Defined here, where Converter is complete, because the unique_ptr must be able to delete it.
TxtLineReader::~TxtLineReader() = default;

bool TxtLineReader::next_line(std::u32string& line) {
  line.clear();
  for (;;) {
    // A last line without a break is still delivered; after a final break the line is empty, so no
    // extra line follows.
    if (pos_ == decoded_.size() && !fill()) return !line.empty();
    // The line was already returned at its CR, so an LF right after it belongs to the same break,
    // even when it arrives with a later chunk. The loop then starts over, as skipping it may have
    // emptied the buffer.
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
  // A chunk can decode to nothing, for instance when all its bytes are held back, so reading goes
  // on until there is text or the input ends.
  while (decoded_.empty() && !eof_) {
    errno = 0;
    const std::size_t got = std::fread(bytes_.data(), 1, bytes_.size(), input_);
    if (got < bytes_.size()) {
      if (std::ferror(input_)) {
        const int code = errno;
        throw std::runtime_error("cannot read '" + name_ +
                                 "': " + (code ? std::strerror(code) : "read error"));
      }
      eof_ = true;
    }
    // Runs even when no bytes were read, so that the flush releases what earlier chunks left
    // unfinished.
    decode(bytes_.data(), got, eof_);
  }
  // Only the first decoded character can be a byte-order mark; a later U+FEFF is kept as text.
  // Input holding nothing but the mark gives no line.
  if (at_start_ && !decoded_.empty()) {
    at_start_ = false;
    if (decoded_.front() == U'\uFEFF') pos_ = 1;
  }
  return pos_ < decoded_.size();
}

void TxtLineReader::decode(const char* bytes, std::size_t size, bool flush) {
  if (utf8_) {
    decode_utf8(bytes, size, flush);
    return;
  }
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
          // For example, D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
          decoded_.push_back(0x10000 + ((char32_t(lead) - 0xD800) << 10) + (unit - 0xDC00));
          continue;
        }
        // The lead had no partner; the current unit is still handled below and may itself be a new
        // lead.
        decoded_.push_back(kReplacementChar);
      }
      if (is_high_surrogate(unit)) {
        pending_lead_ = unit;
      } else {
        decoded_.push_back(is_low_surrogate(unit) ? kReplacementChar : char32_t(unit));
      }
    }
    // The output buffer was full: its units are consumed by now, and `source` has advanced, so the
    // next round continues from there.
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

// UTF-8, the common case, without ICU's detour through UTF-16. A chunk is cut before a lead byte
// near its end, so that no sequence is split; a lead byte never belongs to the sequence before
// it, so the replacement characters come out as for the undivided text.
void TxtLineReader::decode_utf8(const char* bytes, std::size_t size, bool flush) {
  carry_.append(bytes, size);
  std::size_t cut = carry_.size();
  if (!flush) {
    // Three bytes back suffice, since a lead four bytes from the end has its whole sequence. With
    // E2 82 at the end, the cut falls before E2, and a following AC completes U+20AC. A complete
    // sequence at the end, such as C3 A9, is held back as well and comes out with the next chunk
    // or the flush.
    for (std::size_t back = 1; back <= 3 && back <= carry_.size(); ++back) {
      const unsigned char b = static_cast<unsigned char>(carry_[carry_.size() - back]);
      if ((b & 0xC0) == 0x80) continue;
      if (b >= 0xC0) cut = carry_.size() - back;
      break;
    }
  }
  append_utf8_decoded(decoded_, std::string_view(carry_).substr(0, cut));
  carry_.erase(0, cut);
}

std::string to_output_utf8(std::u32string_view text) {
  // Written byte by byte into room for the longest form: this runs once per output character.
  static_assert(kLineSeparator.size() <= 4);
  std::string out(text.size() * 4, '\0');
  char* p = out.data();
  for (char32_t c : text) {
    if (c < 0x80) {
      if (c == U'\n') {
        for (char s : kLineSeparator) *p++ = s;
      } else {
        *p++ = static_cast<char>(c);
      }
      continue;
    }
    // Surrogates and values above U+10FFFF have no UTF-8 form.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementChar;
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

}  // namespace velmora
