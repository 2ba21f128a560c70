// SPDX-License-Identifier: AGPL-3.0-or-later
#include "documents/pdf/pdf_text_extractor.h"

// poppler's own classes: its C++ wrapper cuts a page's text at the first NUL byte.
#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "common/error.h"
#include "common/text.h"
#include "documents/txt/txt_files.h"

namespace velmora {
namespace {

// poppler needs its global settings (they find poppler-data's CMaps for Chinese fonts) before the
// first document, and prints its parser complaints about damaged files on the error stream; the
// failure reaches the user as an exception instead.
void prepare_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    setErrorCallback([](ErrorCategory, Goffset, const char*) {});
  });
}

std::unique_ptr<PDFDoc> load(const std::filesystem::path& path) {
#ifdef _WIN32
  std::wstring name = path.native();
  return std::make_unique<PDFDoc>(name.data(), static_cast<int>(name.size()));
#else
  return std::make_unique<PDFDoc>(std::make_unique<GooString>(path.native()));
#endif
}

void append_text(void* stream, const char* text, int length) {
  static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

// poppler reads the gap between Chinese text and its digits as a space: «（2023）京 0105 民初
// 12345 号», «世纪大道 100 号». The author typed none, and with it the case number and the
// address no longer read as one, so they would go unmasked. A single space between an ideograph
// and a digit is dropped; a space typed there is lost with it, which costs only the look of the
// text.
void join_digits_to_ideographs(std::u32string& text) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U' ' && i > 0 && i + 1 < text.size()) {
      if (ideograph_beside_digit(text[i - 1], text[i + 1])) continue;
    }
    text[out++] = text[i];
  }
  text.resize(out);
}

}  // namespace

bool ideograph_beside_digit(char32_t a, char32_t b) {
  const auto ideograph = [](char32_t c) { return c >= 0x4E00 && c <= 0x9FA5; };
  const auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  return (ideograph(a) && digit(b)) || (digit(a) && ideograph(b));
}

bool is_glyph_number_text(std::u32string_view text) {
  std::size_t characters = 0;
  std::size_t not_text = 0;
  for (const char32_t c : text) {
    if (is_whitespace(c)) continue;
    ++characters;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD) ++not_text;
  }
  return not_text >= 3 && not_text * 20 >= characters;
}

PdfTextExtractor::PdfTextExtractor(const std::filesystem::path& path) {
  prepare_poppler();
  // Opening it ourselves first gives the missing and unreadable cases their own messages.
  InputFile probe(path);
  const std::string prefix = "cannot open '" + path_text(path) + "': ";
  if (probe.read_up_to(1).empty()) throw std::runtime_error(prefix + "the file is empty");
  document_ = load(path);
  if (document_->getErrorCode() == errEncrypted) {
    throw std::runtime_error(prefix + "the PDF is protected by a password");
  }
  if (!document_->isOk()) {
    throw std::runtime_error(prefix + "it is not a readable PDF file (damaged or truncated)");
  }
  // A damaged page tree leaves a document that opens but has nothing to read: an empty output
  // would pass for a document without text.
  if (document_->getNumPages() <= 0) {
    throw std::runtime_error(prefix + "no page can be found in it (its page tree is damaged)");
  }
}

PdfTextExtractor::~PdfTextExtractor() = default;

int PdfTextExtractor::page_count() const { return document_->getNumPages(); }

std::u32string PdfTextExtractor::page_text(int index) const {
  std::string utf8;
  // Reading order without the physical layout's column padding (what pdftotext writes by
  // default); the crop box bounds the page, as a viewer shows it.
  TextOutputDev device(&append_text, &utf8, /*physLayoutA=*/false, /*fixedPitchA=*/0,
                       /*rawOrderA=*/false);
  // Lines end in a line feed on every system: the output writer turns that into the platform's
  // separator, and poppler's Windows default of CR LF would come out as CR CR LF.
  device.setTextEOL(eolUnix);
  if (device.isOk()) {
    document_->displayPage(&device, index + 1, 72, 72, /*rotate=*/0, /*useMediaBox=*/false,
                           /*crop=*/true, /*printing=*/false);
  }
  std::u32string text = utf8_to_u32(utf8);
  // A NUL is what poppler gives for a glyph whose font maps it to no character: no text of the
  // document, but it would make the output a binary file to text tools and split the numbers and
  // names around it, so that the rules no longer see them whole.
  std::erase(text, U'\0');
  // A page of glyph numbers is a page without text: it goes to OCR, or is reported as unread.
  if (is_glyph_number_text(text)) return {};
  join_digits_to_ideographs(text);
  // poppler ends every page with line feeds after the last line and a form feed as the page
  // break; they are layout markers, not page text, and a page of only those has no text.
  const std::size_t end = text.find_last_not_of(U"\n\f");
  text.erase(end == std::u32string::npos ? 0 : end + 1);
  return text;
}

}  // namespace velmora
