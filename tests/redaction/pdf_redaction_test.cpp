// SPDX-License-Identifier: AGPL-3.0-or-later
// Redacted PDF output, checked from outside: what poppler and MuPDF extract from the output, the
// bytes of its decompressed streams, and the pages as they render.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/cancel_token.h"
#include "common/logger.h"
#include "common/text.h"
#include "documents/pdf/mupdf_support.h"
#include "documents/pdf/pdf_ocr.h"
#include "documents/pdf/pdf_redaction.h"
#include "documents/pdf/pdf_text_extractor.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::u32;
using test::u8;
using ::testing::HasSubstr;
using ::testing::Not;

fs::path fixture(const std::string& name) { return fs::path(VELMORA_TEST_FIXTURES) / "pdf" / name; }

std::string without_spaces(std::u32string text) {
  std::erase_if(text, [](char32_t c) { return is_blank(std::u32string_view(&c, 1)); });
  return u8(text);
}

// Every page's text as poppler reads it, whitespace removed (the readers space CJK differently).
std::string poppler_text(const fs::path& pdf) {
  const PdfTextExtractor reader(pdf);
  std::u32string text;
  for (int i = 0; i < reader.page_count(); ++i) text += reader.page_text(i);
  return without_spaces(text);
}

// A document opened with MuPDF for the checks.
class MupdfFile {
 public:
  explicit MupdfFile(const fs::path& pdf) {
    mupdf::guarded(ctx(), "open", [&] {
      fz_register_document_handlers(ctx());
      doc_ = fz_open_document(ctx(), pdf.c_str());
    });
  }
  ~MupdfFile() { fz_drop_document(ctx(), doc_); }
  fz_context* ctx() const { return context_.get(); }
  fz_document* doc() const { return doc_; }

  // The grey pixels of the first page's scan (an image covering the page's top 300 pt) inside
  // `area` (page points), shrunk by a fifth all round.
  std::vector<int> scan_pixels(fz_rect area) const {
    std::vector<int> out;
    fz_stext_page* page = nullptr;
    fz_pixmap* pixmap = nullptr;
    mupdf::guarded(ctx(), "image", [&] {
      fz_stext_options options{};
      options.flags = FZ_STEXT_PRESERVE_IMAGES;
      page = fz_new_stext_page_from_page_number(ctx(), doc_, 0, &options);
      for (fz_stext_block* b = page->first_block; b && !pixmap; b = b->next) {
        if (b->type == FZ_STEXT_BLOCK_IMAGE) {
          pixmap =
              fz_get_pixmap_from_image(ctx(), b->u.i.image, nullptr, nullptr, nullptr, nullptr);
        }
      }
      if (pixmap && fz_pixmap_colorspace(ctx(), pixmap) != fz_device_gray(ctx())) {
        fz_pixmap* grey = fz_convert_pixmap(ctx(), pixmap, fz_device_gray(ctx()), nullptr, nullptr,
                                            fz_default_color_params, 0);
        fz_drop_pixmap(ctx(), pixmap);
        pixmap = grey;
      }
    });
    fz_drop_stext_page(ctx(), page);
    if (!pixmap) return out;
    const int w = fz_pixmap_width(ctx(), pixmap);
    const int h = fz_pixmap_height(ctx(), pixmap);
    const float sx = static_cast<float>(w) / 595;
    const float sy = static_cast<float>(h) / 300;
    const float dx = (area.x1 - area.x0) / 5;
    const float dy = (area.y1 - area.y0) / 5;
    const unsigned char* samples = fz_pixmap_samples(ctx(), pixmap);
    const std::ptrdiff_t stride = fz_pixmap_stride(ctx(), pixmap);
    const int n = fz_pixmap_components(ctx(), pixmap) + fz_pixmap_alpha(ctx(), pixmap);
    for (int y = static_cast<int>((area.y0 + dy) * sy); y < static_cast<int>((area.y1 - dy) * sy);
         ++y) {
      for (int x = static_cast<int>((area.x0 + dx) * sx); x < static_cast<int>((area.x1 - dx) * sx);
           ++x) {
        if (x >= 0 && y >= 0 && x < w && y < h) out.push_back(samples[y * stride + x * n]);
      }
    }
    fz_drop_pixmap(ctx(), pixmap);
    return out;
  }

  int pages() const {
    int n = 0;
    mupdf::guarded(ctx(), "count", [&] { n = fz_count_pages(ctx(), doc_); });
    return n;
  }

  // Every page's text with its annotations and form fields, whitespace removed.
  std::string text() const {
    std::u32string out;
    for (int i = 0; i < pages(); ++i) {
      fz_stext_page* page = nullptr;
      mupdf::guarded(ctx(), "text", [&] {
        fz_stext_options options{};
        page = fz_new_stext_page_from_page_number(ctx(), doc_, i, &options);
      });
      for (fz_stext_block* b = page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
          for (fz_stext_char* c = l->first_char; c; c = c->next) out += static_cast<char32_t>(c->c);
        }
      }
      fz_drop_stext_page(ctx(), page);
    }
    return without_spaces(out);
  }

  // The whole file written out again with every stream decompressed.
  std::string decompressed() const {
    std::string bytes;
    fz_buffer* buffer = nullptr;
    fz_output* out = nullptr;
    mupdf::guarded(ctx(), "write", [&] {
      buffer = fz_new_buffer(ctx(), 1 << 16);
      out = fz_new_output_with_buffer(ctx(), buffer);
      pdf_write_options options = pdf_default_write_options;
      options.do_decompress = 1;
      pdf_write_document(ctx(), pdf_specifics(ctx(), doc_), out, &options);
      fz_close_output(ctx(), out);
    });
    unsigned char* data = nullptr;
    const std::size_t size = fz_buffer_storage(ctx(), buffer, &data);
    bytes.assign(reinterpret_cast<const char*>(data), size);
    fz_drop_output(ctx(), out);
    fz_drop_buffer(ctx(), buffer);
    return bytes;
  }

  // Page `i` in grey at 144 dpi, its annotations included.
  struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    unsigned char at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  };
  Image render(int i) const {
    fz_pixmap* pixmap = nullptr;
    mupdf::guarded(ctx(), "render", [&] {
      pixmap =
          fz_new_pixmap_from_page_number(ctx(), doc_, i, fz_scale(2, 2), fz_device_gray(ctx()), 0);
    });
    Image image{fz_pixmap_width(ctx(), pixmap), fz_pixmap_height(ctx(), pixmap), {}};
    const unsigned char* samples = fz_pixmap_samples(ctx(), pixmap);
    const std::ptrdiff_t stride = fz_pixmap_stride(ctx(), pixmap);
    for (int y = 0; y < image.height; ++y) {
      image.pixels.insert(image.pixels.end(), samples + y * stride,
                          samples + y * stride + image.width);
    }
    fz_drop_pixmap(ctx(), pixmap);
    return image;
  }

 private:
  mupdf::Context context_;
  fz_document* doc_ = nullptr;
};

// The forms a text of `secret` may take in a PDF's bytes: as written, and as the UTF-16 of a text
// string in hex.
std::vector<std::string> encodings(const std::string& secret) {
  std::string hex_upper;
  std::string hex_lower;
  for (const char32_t c : u32(secret)) {
    const auto unit = static_cast<std::uint16_t>(c);
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X", unit);
    hex_upper += buffer;
    std::snprintf(buffer, sizeof buffer, "%04x", unit);
    hex_lower += buffer;
  }
  // The raw UTF-16 form is left out: font programs hold such byte runs by chance.
  return {secret, hex_upper, hex_lower};
}

// Pixels of the output lighter than the input's, away from the black boxes: a character or an
// image part that should have stayed and went. Boxes are where the output is black and the input
// was not, grown by a few pixels for their anti-aliased edges and the glyphs they cut.
int lost_pixels(const MupdfFile::Image& in, const MupdfFile::Image& out) {
  constexpr int kGrow = 6;
  std::vector<char> near_box(in.pixels.size(), 0);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      if (out.at(x, y) >= 40 || in.at(x, y) < 40) continue;
      for (int dy = -kGrow; dy <= kGrow; ++dy) {
        for (int dx = -kGrow; dx <= kGrow; ++dx) {
          const int yy = y + dy;
          const int xx = x + dx;
          if (yy >= 0 && yy < out.height && xx >= 0 && xx < out.width) {
            near_box[static_cast<std::size_t>(yy * out.width + xx)] = 1;
          }
        }
      }
    }
  }
  int lost = 0;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      if (!near_box[static_cast<std::size_t>(y * out.width + x)] &&
          out.at(x, y) > in.at(x, y) + 24) {
        ++lost;
      }
    }
  }
  return lost;
}

class RedactPdf : public ::testing::Test {
 protected:
  void SetUp() override { filter_.update_sensitive_words(WordMap{{U"秘密词", U"***"}}); }

  fs::path redact(const std::string& name, FileSummary* summary = nullptr) {
    return filter_.process_file(fixture(name), dir_, summary,
                                ProcessOptions{.pdf_output = PdfOutput::pdf, .ocr = true});
  }

  SensitiveWordFilter filter_{nullptr};
  fs::path dir_ = make_temp_dir("redact");
};

// Each fixture holds masked text in one of the places a PDF keeps page text; what is masked must
// be gone for both readers, what is not must still be there, and nothing else may change.
TEST_F(RedactPdf, MaskedCharactersAreGoneForEveryReaderAndTheRestStays) {
  const struct {
    const char* fixture;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  } cases[] = {
      {"redact_cid.pdf",
       {"123456", "秘密词"},
       {"民事判决书保留文字", "原告电话138", "78，", "在此", "END"}},
      {"redact_embedded.pdf", {"123456", "秘密词"}, {"保留文字第一行", "联系138", "78", "END"}},
      {"redact_rotated.pdf",
       {"123456", "876543", "秘密词"},
       {"保留文字电话138", "78", "END", "竖排139", "21保留"}},
      {"redact_form_xobject.pdf", {"123456", "秘密词"}, {"表单电话138", "78", "保留文字END"}},
      {"redact_split_phone.pdf", {"876543"}, {"保留文字电话：139", "21END"}},
      {"redact_drawn_backwards.pdf", {"876543"}, {"保留文字END"}},
      {"autospaced.pdf",
       {"2023", "0105", "12345", "浦东新区", "812345"},
       {"案号：", "住址：", "号", "电话138", "78words12apart"}},
      {"redact_text_over_image.pdf", {"123456", "秘密词"}, {"保留文字图上电话138", "78", "END"}},
      {"redact_invisible_layer.pdf",
       {"123456", "秘密词"},
       {"保留文字扫描件", "电话138", "78", "END"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path out = redact(c.fixture);
    EXPECT_EQ(out, dir_ / (std::string("processed_") + c.fixture));
    const std::string by_poppler = poppler_text(out);
    const MupdfFile output(out);
    const std::string by_mupdf = output.text();
    const std::string bytes = output.decompressed();
    for (const std::string& gone : c.gone) {
      EXPECT_THAT(by_poppler, Not(HasSubstr(gone)));
      EXPECT_THAT(by_mupdf, Not(HasSubstr(gone)));
      for (const std::string& form : encodings(gone)) {
        EXPECT_EQ(bytes.find(form), std::string::npos) << gone << " as " << form;
      }
    }
    for (const std::string& kept : c.kept) {
      EXPECT_THAT(by_poppler, HasSubstr(kept));
      EXPECT_THAT(by_mupdf, HasSubstr(kept));
    }
    const MupdfFile input(fixture(c.fixture));
    ASSERT_EQ(output.pages(), input.pages());
    for (int page = 0; page < input.pages(); ++page) {
      const auto before = input.render(page);
      const auto after = output.render(page);
      ASSERT_EQ(before.width, after.width);
      ASSERT_EQ(before.height, after.height);
      EXPECT_EQ(lost_pixels(before, after), 0) << "page " << page + 1;
    }
  }
}

// The scan under an invisible text layer, and the scan read by OCR: the pixels under the masked
// characters go too, so that the number cannot be read off the picture under the box.
TEST_F(RedactPdf, ImagePixelsUnderMaskedTextAreBlackedOut) {
  // Where the middle digits stand: from the invisible layer of the input, which lies over them.
  const MupdfFile layer(fixture("redact_invisible_layer.pdf"));
  fz_rect digits = fz_empty_rect;
  {
    fz_stext_page* page = nullptr;
    mupdf::guarded(layer.ctx(), "text", [&] {
      fz_stext_options options{};
      page = fz_new_stext_page_from_page_number(layer.ctx(), layer.doc(), 0, &options);
    });
    int digit = 0;
    for (fz_stext_block* b = page->first_block; b; b = b->next) {
      for (fz_stext_line* l = b->type == FZ_STEXT_BLOCK_TEXT ? b->u.t.first_line : nullptr; l;
           l = l->next) {
        for (fz_stext_char* c = l->first_char; c; c = c->next) {
          if (c->c < '0' || c->c > '9') continue;
          // "13812345678": the fifth to eighth digits, well inside the masked six.
          if (++digit >= 5 && digit <= 8)
            digits = fz_union_rect(digits, fz_rect_from_quad(c->quad));
        }
      }
    }
    fz_drop_stext_page(layer.ctx(), page);
  }
  ASSERT_FALSE(fz_is_empty_rect(digits));
  for (const char* name : {"redact_invisible_layer.pdf", "scan_text.pdf"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "scan_text.pdf" && !ocr_available()) continue;
    const auto before = MupdfFile(fixture(name)).scan_pixels(digits);
    const auto after = MupdfFile(redact(name)).scan_pixels(digits);
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(before.size(), after.size());
    EXPECT_GT(*std::max_element(before.begin(), before.end()) -
                  *std::min_element(before.begin(), before.end()),
              100);  // ink on paper
    EXPECT_EQ(*std::max_element(after.begin(), after.end()),
              *std::min_element(after.begin(), after.end()));  // one flat colour
  }
}

TEST_F(RedactPdf, TextBesideThePagesIsMaskedAndActiveContentRemoved) {
  const struct {
    const char* fixture;
    std::vector<std::string> gone;
    std::vector<std::string> warnings;
  } cases[] = {
      {"redact_extras.pdf", {"13812345678", "13987654321", "zhang.san", "秘密词"}, {}},
      {"redact_attachments.pdf",
       {"13812345678", "app.alert", "notes.txt", "xmpmeta"},
       {"processed_redact_attachments.pdf: removed 1 embedded file, JavaScript and XMP metadata "
        "from the PDF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    FileSummary summary;
    const fs::path out = redact(c.fixture, &summary);
    const std::string bytes = MupdfFile(out).decompressed();
    for (const std::string& gone : c.gone) {
      for (const std::string& form : encodings(gone)) {
        EXPECT_EQ(bytes.find(form), std::string::npos) << gone << " as " << form;
      }
    }
    EXPECT_EQ(summary.warnings, c.warnings);
    EXPECT_THAT(poppler_text(out), HasSubstr("END"));
  }
}

// The document information, bookmark, link, note and form field still exist, masked.
TEST_F(RedactPdf, MaskedPlacesBesideThePagesKeepTheirUnmaskedText) {
  const std::string bytes = MupdfFile(redact("redact_extras.pdf")).decompressed();
  for (const std::string& kept : {std::string("保留文字"), std::string("138******78"),
                                  std::string("139******21"), std::string("mailto:z***@example")}) {
    const std::vector<std::string> forms = encodings(kept);
    EXPECT_TRUE(std::any_of(forms.begin(), forms.end(), [&](const std::string& f) {
      return bytes.find(f) != std::string::npos;
    })) << kept;
  }
}

TEST_F(RedactPdf, ScannedPageIsReadByOcrInBothOutputs) {
  if (!ocr_available()) GTEST_SKIP() << "no OCR data here";
  const fs::path pdf_out = redact("scan_text.pdf");
  const std::string layer = MupdfFile(pdf_out).text();
  EXPECT_THAT(layer, HasSubstr("138******78"));
  EXPECT_THAT(layer, HasSubstr("保留文字"));
  EXPECT_THAT(layer, Not(HasSubstr("123456")));
  EXPECT_THAT(poppler_text(pdf_out), HasSubstr("138******78"));

  FileSummary summary;
  const fs::path text_out =
      filter_.process_file(fixture("scan_text.pdf"), dir_ / "text", &summary, ProcessOptions{});
  const std::string text = test::read_bytes(text_out);
  EXPECT_THAT(text, HasSubstr("138******78"));
  EXPECT_THAT(text, HasSubstr("***"));
  EXPECT_THAT(text, Not(HasSubstr("秘密词")));
  EXPECT_EQ(summary.warnings, std::vector<std::string>{});
}

// The page of glyph numbers shows its phone number to every reader: OCR reads and masks it.
TEST_F(RedactPdf, PageOfGlyphNumbersIsReadByOcrInBothOutputs) {
  if (!ocr_available()) GTEST_SKIP() << "no OCR data here";
  // OCR may read a digit more or less; the number's middle is what must be gone.
  // The glyphs left beside the boxes are glyph numbers still; the masked text is the OCR layer's.
  const fs::path pdf_out = redact("glyph_numbers.pdf");
  const MupdfFile output(pdf_out);
  EXPECT_THAT(output.text(), HasSubstr("138******"));
  EXPECT_THAT(output.decompressed(), Not(HasSubstr("12345")));
  FileSummary summary;
  const fs::path text_out =
      filter_.process_file(fixture("glyph_numbers.pdf"), dir_ / "text", &summary, ProcessOptions{});
  EXPECT_THAT(test::read_bytes(text_out), HasSubstr("138******"));
  EXPECT_THAT(test::read_bytes(text_out), Not(HasSubstr("123456")));
  EXPECT_EQ(summary.warnings, std::vector<std::string>{});
}

// A scan whose invisible layer holds only its first line: OCR finds the lines the layer missed,
// and the phone number and the word there are masked in both outputs, in the pixels too. A full
// layer over the same scan is the page's text as it stands.
TEST_F(RedactPdf, AThinTextLayerOverAScanIsCheckedByOcr) {
  if (!ocr_available()) GTEST_SKIP() << "no OCR data here";
  FileSummary summary;
  const fs::path text_out = filter_.process_file(fixture("redact_thin_layer.pdf"), dir_ / "text",
                                                 &summary, ProcessOptions{.ocr = true});
  const std::string text = without_spaces(u32(test::read_bytes(text_out)));
  EXPECT_THAT(text, HasSubstr("138******78"));
  EXPECT_THAT(text, HasSubstr("保留文字"));
  EXPECT_THAT(text, Not(HasSubstr("秘密词")));

  const fs::path pdf_out = redact("redact_thin_layer.pdf");
  const MupdfFile output(pdf_out);
  EXPECT_THAT(output.text(), HasSubstr("138******78"));
  EXPECT_THAT(output.text(), HasSubstr("保留文字"));
  EXPECT_THAT(output.text(), Not(HasSubstr("秘密词")));
  EXPECT_THAT(poppler_text(pdf_out), Not(HasSubstr("123456")));

  // Where the middle digits stand on the scan: the same place as in the full layer's fixture.
  const MupdfFile full(fixture("redact_invisible_layer.pdf"));
  fz_rect digits = fz_empty_rect;
  {
    fz_stext_page* page = nullptr;
    mupdf::guarded(full.ctx(), "text", [&] {
      fz_stext_options options{};
      page = fz_new_stext_page_from_page_number(full.ctx(), full.doc(), 0, &options);
    });
    int digit = 0;
    for (fz_stext_block* b = page->first_block; b; b = b->next) {
      for (fz_stext_line* l = b->type == FZ_STEXT_BLOCK_TEXT ? b->u.t.first_line : nullptr; l;
           l = l->next) {
        for (fz_stext_char* c = l->first_char; c; c = c->next) {
          if (c->c >= '0' && c->c <= '9' && ++digit >= 5 && digit <= 8)
            digits = fz_union_rect(digits, fz_rect_from_quad(c->quad));
        }
      }
    }
    fz_drop_stext_page(full.ctx(), page);
  }
  const auto after = output.scan_pixels(digits);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(*std::max_element(after.begin(), after.end()),
            *std::min_element(after.begin(), after.end()));

  // The full layer is not replaced by what OCR read: its text stays as the file has it.
  const fs::path full_out = filter_.process_file(
      fixture("redact_invisible_layer.pdf"), dir_ / "full", &summary, ProcessOptions{.ocr = true});
  EXPECT_THAT(test::read_bytes(full_out), HasSubstr("保留文字 扫描件"));
}

// A page of glyph numbers (a font without a map to characters) is as unreadable as a scan.
TEST_F(RedactPdf, WithoutOcrAScanIsLeftAsItIsAndReported) {
  for (const std::string name : {"scan_text", "glyph_numbers"}) {
    FileSummary summary;
    filter_.process_file(fixture(name + ".pdf"), dir_, &summary,
                         ProcessOptions{.pdf_output = PdfOutput::pdf, .ocr = false});
    EXPECT_EQ(summary.warnings,
              std::vector<std::string>{"processed_" + name + ".pdf: page 1 of " + name +
                                       ".pdf has no text to read (scanned "
                                       "images?) and is in the output unmasked; "
                                       "turn on OCR to read them"});
  }
}

TEST_F(RedactPdf, UnreadablePdfsFailAsInTextOutputAndWriteNothing) {
  const struct {
    const char* fixture;
    const char* problem;
  } cases[] = {
      {"encrypted.pdf", "protected by a password"},
      {"truncated.pdf", "not a readable PDF"},
      {"broken_page_tree.pdf", "no page can be found in it"},
  };
  for (const auto& c : cases) {
    const fs::path out = make_temp_dir("unreadable");
    try {
      filter_.process_file(fixture(c.fixture), out, nullptr,
                           ProcessOptions{.pdf_output = PdfOutput::pdf});
      ADD_FAILURE() << c.fixture << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.problem)) << c.fixture;
    }
    EXPECT_TRUE(fs::is_empty(out)) << c.fixture;
  }
}

// A file built to exhaust readers fails within the reading helper's bounds, with its messages,
// before anything is written.
TEST_F(RedactPdf, HostilePdfFailsWithinTheReadersBounds) {
  PdfRedactionOptions short_pages;
  short_pages.limits.page_time = std::chrono::seconds(1);
  // A bound that the bomb reaches soon also where a sanitizer slows every allocation down.
  PdfRedactionOptions small_memory;
  small_memory.limits.memory_bytes = std::uint64_t{256} << 20;
  PdfRedactionOptions small_pages;
  small_pages.limits.page_text_bytes = 16;
  const struct {
    const char* fixture;
    PdfRedactionOptions options;
    const char* problem;
  } cases[] = {
      {"memory_bomb.pdf", small_memory, "(page 1): reading it needs more than 256 MB of memory"},
      {"time_bomb.pdf", short_pages, "(page 1): reading the page took longer than 1 s"},
      {"case_number.pdf", small_pages, "(page 1): the page holds more than 16 bytes of text"},
  };
  const SpanMask unchanged = [](std::u32string_view text) {
    return MaskedText{std::u32string(text), {}};
  };
  for (const auto& c : cases) {
    const fs::path out = make_temp_dir("bomb");
    try {
      redact_pdf_file(fixture(c.fixture), out / "processed_bomb.pdf", unchanged, c.options);
      ADD_FAILURE() << c.fixture << ": no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.problem)) << c.fixture;
    }
    EXPECT_TRUE(fs::is_empty(out)) << c.fixture;
  }
}

// The helper is inside a page that would take it far longer than the test: a stop ends it at once
// and writes nothing.
TEST_F(RedactPdf, AStopEndsTheHelperInTheMiddleOfAPage) {
  CancelToken cancel;
  PdfRedactionOptions options;
  options.limits.cancel = &cancel;
  const SpanMask unchanged = [](std::u32string_view text) {
    return MaskedText{std::u32string(text), {}};
  };
  std::jthread stopper([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
  });
  EXPECT_THROW(
      redact_pdf_file(fixture("time_bomb.pdf"), dir_ / "processed_slow.pdf", unchanged, options),
      OperationCancelled);
  EXPECT_TRUE(fs::is_empty(dir_));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace velmora
