// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/directories.h"
#include "common/error.h"
#include "documents/pdf/pdf_ocr_layer.h"

namespace velmora {
namespace {

using mupdf::guarded;

constexpr const char* kFontName = "VelmoraOcr";
// Tesseract's font without glyph shapes: every character is the same empty box half an em wide.
// On Windows it is in the tessdata folder beside the program, where Tesseract finds its language
// data too.
std::filesystem::path glyphless_font() {
#ifdef _WIN32
  return executable_dir() / "tessdata" / "pdf.ttf";
#else
  return "/usr/share/tesseract-ocr/5/tessdata/pdf.ttf";
#endif
}

struct Glyph {
  char16_t code;
  PageBox box;
};

// The characters of the masked text with the boxes they are drawn in. Characters outside the
// spans keep their own box; a span's replacement is spread evenly over the box around the span's
// characters on its first line.
std::vector<Glyph> layout(const OcrText& read, const MaskedText& masked) {
  std::vector<Glyph> glyphs;
  auto add = [&](char32_t c, const PageBox& box) {
    if (box.empty() || c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF) || c == U'\n') return;
    glyphs.push_back({static_cast<char16_t>(c), box});
  };
  std::size_t from = 0;
  auto keep_until = [&](std::size_t end) {
    for (; from < end && from < read.text.size(); ++from) add(read.text[from], read.boxes[from]);
  };
  for (const MaskSpan& span : masked.spans) {
    keep_until(span.start);
    PageBox around;
    bool found = false;
    for (std::size_t i = span.start; i < span.end && i < read.boxes.size(); ++i) {
      const PageBox& b = read.boxes[i];
      if (b.empty()) continue;
      if (found && b.x0 < around.x0) break;  // the span goes on on the next line
      if (!found) {
        around = b;
        found = true;
      }
      around = {std::min(around.x0, b.x0), std::min(around.y0, b.y0), std::max(around.x1, b.x1),
                std::max(around.y1, b.y1)};
    }
    const std::size_t n = span.replacement.size();
    if (found && n > 0) {
      const float step = (around.x1 - around.x0) / static_cast<float>(n);
      for (std::size_t i = 0; i < n; ++i) {
        const float x0 = around.x0 + step * static_cast<float>(i);
        add(span.replacement[i], {x0, around.y0, x0 + step, around.y1});
      }
    }
    from = span.end;
  }
  keep_until(read.text.size());
  return glyphs;
}

std::string to_unicode_cmap() {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // Each range maps 256 codes to themselves; a section holds at most 100 ranges. The surrogate
  // codes are never written.
  std::vector<int> highs;
  for (int high = 0; high < 256; ++high) {
    if (high < 0xD8 || high > 0xDF) highs.push_back(high);
  }
  for (std::size_t i = 0; i < highs.size(); i += 100) {
    const std::size_t n = std::min<std::size_t>(100, highs.size() - i);
    cmap += std::to_string(n) + " beginbfrange\n";
    for (std::size_t j = i; j < i + n; ++j) {
      char line[40];
      std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", highs[j], highs[j],
                    highs[j]);
      cmap += line;
    }
    cmap += "endbfrange\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return cmap;
}

// The invisible text's font, made once per document and shared by its pages.
pdf_obj* make_font(fz_context* ctx, pdf_document* doc) {
  const std::string cmap = to_unicode_cmap();
  const std::filesystem::path glyphless = glyphless_font();
  const bool embed = std::filesystem::exists(glyphless);
  pdf_obj* font = nullptr;
  fz_buffer* cmap_buffer = nullptr;
  fz_buffer* font_buffer = nullptr;
  fz_buffer* gid_buffer = nullptr;
  guarded(ctx, "the OCR text cannot be added", [&] {
    pdf_obj* descriptor = pdf_new_dict(ctx, doc, 8);
    pdf_dict_put_name(ctx, descriptor, PDF_NAME(Type), "FontDescriptor");
    pdf_dict_put_name(ctx, descriptor, PDF_NAME(FontName), "GlyphLessFont");
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(Flags), 5);
    pdf_dict_put_rect(ctx, descriptor, PDF_NAME(FontBBox), fz_make_rect(0, 0, 500, 1000));
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(ItalicAngle), 0);
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(Ascent), 1000);
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(Descent), 0);
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(CapHeight), 1000);
    pdf_dict_put_int(ctx, descriptor, PDF_NAME(StemV), 80);
    pdf_obj* cid = pdf_new_dict(ctx, doc, 8);
    pdf_dict_put_name(ctx, cid, PDF_NAME(Type), "Font");
    pdf_dict_put_name(ctx, cid, PDF_NAME(Subtype), "CIDFontType2");
    pdf_dict_put_name(ctx, cid, PDF_NAME(BaseFont), "GlyphLessFont");
    pdf_obj* system = pdf_dict_put_dict(ctx, cid, PDF_NAME(CIDSystemInfo), 3);
    pdf_dict_put_string(ctx, system, PDF_NAME(Registry), "Adobe", 5);
    pdf_dict_put_string(ctx, system, PDF_NAME(Ordering), "Identity", 8);
    pdf_dict_put_int(ctx, system, PDF_NAME(Supplement), 0);
    pdf_dict_put_int(ctx, cid, PDF_NAME(DW), 500);
    if (embed) {
      font_buffer = fz_read_file(ctx, path_text(glyphless).c_str());
      pdf_dict_put_drop(ctx, descriptor, PDF_NAME(FontFile2),
                        pdf_add_stream(ctx, doc, font_buffer, nullptr, 0));
      // Every code is the font's one empty glyph.
      gid_buffer = fz_new_buffer(ctx, 2 * 65536);
      for (int i = 0; i < 65536; ++i) {
        fz_append_byte(ctx, gid_buffer, 0);
        fz_append_byte(ctx, gid_buffer, 1);
      }
      pdf_dict_put_drop(ctx, cid, PDF_NAME(CIDToGIDMap),
                        pdf_add_stream(ctx, doc, gid_buffer, nullptr, 0));
    } else {
      pdf_dict_put_name(ctx, cid, PDF_NAME(CIDToGIDMap), "Identity");
    }
    pdf_dict_put_drop(ctx, cid, PDF_NAME(FontDescriptor),
                      pdf_add_object_drop(ctx, doc, descriptor));
    pdf_obj* type0 = pdf_new_dict(ctx, doc, 6);
    pdf_dict_put_name(ctx, type0, PDF_NAME(Type), "Font");
    pdf_dict_put_name(ctx, type0, PDF_NAME(Subtype), "Type0");
    pdf_dict_put_name(ctx, type0, PDF_NAME(BaseFont), "GlyphLessFont");
    pdf_dict_put_name(ctx, type0, PDF_NAME(Encoding), "Identity-H");
    pdf_obj* descendants = pdf_dict_put_array(ctx, type0, PDF_NAME(DescendantFonts), 1);
    pdf_array_push_drop(ctx, descendants, pdf_add_object_drop(ctx, doc, cid));
    cmap_buffer = fz_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(cmap.data()), cmap.size());
    pdf_dict_put_drop(ctx, type0, PDF_NAME(ToUnicode),
                      pdf_add_stream(ctx, doc, cmap_buffer, nullptr, 0));
    font = pdf_add_object_drop(ctx, doc, type0);
  });
  fz_drop_buffer(ctx, cmap_buffer);
  fz_drop_buffer(ctx, font_buffer);
  fz_drop_buffer(ctx, gid_buffer);
  return font;
}

std::string text_content(fz_context* ctx, pdf_page* page, const std::vector<Glyph>& glyphs) {
  fz_rect mediabox;
  fz_matrix ctm;
  guarded(ctx, "the OCR text cannot be added",
          [&] { pdf_page_transform(ctx, page, &mediabox, &ctm); });
  const fz_matrix to_pdf = fz_invert_matrix(ctm);
  std::string out = "Q\nq\nBT\n3 Tr\n/" + std::string(kFontName) + " 1 Tf\n";
  char line[160];
  for (const Glyph& g : glyphs) {
    const fz_point ll = fz_transform_point(fz_make_point(g.box.x0, g.box.y1), to_pdf);
    const fz_point lr = fz_transform_point(fz_make_point(g.box.x1, g.box.y1), to_pdf);
    const fz_point ul = fz_transform_point(fz_make_point(g.box.x0, g.box.y0), to_pdf);
    // Text space: the glyph is 0.5 wide and 1 high; it fills the box.
    std::snprintf(line, sizeof line, "%.3f %.3f %.3f %.3f %.3f %.3f Tm <%04X> Tj\n",
                  2 * (lr.x - ll.x), 2 * (lr.y - ll.y), ul.x - ll.x, ul.y - ll.y, ll.x, ll.y,
                  static_cast<unsigned>(g.code));
    out += line;
  }
  out += "ET\nQ\n";
  return out;
}

}  // namespace

void add_ocr_text_layer(fz_context* ctx, pdf_document* doc, pdf_page* page, const OcrText& read,
                        const MaskedText& masked, pdf_obj*& font) {
  const std::vector<Glyph> glyphs = layout(read, masked);
  if (glyphs.empty()) return;
  if (!font) font = make_font(ctx, doc);
  const std::string content = text_content(ctx, page, glyphs);
  fz_buffer* before = nullptr;
  fz_buffer* after = nullptr;
  guarded(ctx, "the OCR text cannot be added", [&] {
    // The page's own content is wrapped in q/Q, so whatever state it leaves does not move the text.
    before = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("q\n"), 2);
    after = fz_new_buffer_from_copied_data(
        ctx, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    pdf_obj* old = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
    pdf_obj* contents = pdf_new_array(ctx, doc, 4);
    pdf_array_push_drop(ctx, contents, pdf_add_stream(ctx, doc, before, nullptr, 0));
    if (pdf_is_array(ctx, old)) {
      for (int i = 0; i < pdf_array_len(ctx, old); ++i)
        pdf_array_push(ctx, contents, pdf_array_get(ctx, old, i));
    } else if (old) {
      pdf_array_push(ctx, contents, old);
    }
    pdf_array_push_drop(ctx, contents, pdf_add_stream(ctx, doc, after, nullptr, 0));
    pdf_dict_put_drop(ctx, page->obj, PDF_NAME(Contents), contents);

    pdf_obj* resources = pdf_dict_get(ctx, page->obj, PDF_NAME(Resources));
    if (!pdf_is_dict(ctx, resources)) {
      pdf_obj* inherited = pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Resources));
      resources =
          pdf_is_dict(ctx, inherited) ? pdf_copy_dict(ctx, inherited) : pdf_new_dict(ctx, doc, 2);
      pdf_dict_put_drop(ctx, page->obj, PDF_NAME(Resources), resources);
    }
    pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
    if (!pdf_is_dict(ctx, fonts)) fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
    pdf_dict_puts(ctx, fonts, kFontName, font);
  });
  fz_drop_buffer(ctx, before);
  fz_drop_buffer(ctx, after);
}

}  // namespace velmora
