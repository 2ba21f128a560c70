// SPDX-License-Identifier: AGPL-3.0-or-later
// Redacted PDF output with MuPDF: masked characters are removed from the page content, not only
// covered, and what else in the file can carry text is masked or removed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "documents/docx/docx_link_target.h"
#include "documents/pdf/mupdf_support.h"
#include "documents/pdf/pdf_ocr.h"
#include "documents/pdf/pdf_ocr_layer.h"
#include "documents/pdf/pdf_redaction_engine.h"
#include "documents/pdf/pdf_text_extractor.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

using mupdf::guarded;

// One character of a page as MuPDF places it; a line feed between lines has no quad.
struct PlacedChar {
  bool placed = false;
  int line = 0;
  fz_quad quad{};
};

struct PageText {
  std::u32string text;
  std::vector<PlacedChar> chars;  // one per character of `text`
};

class Stext {
 public:
  explicit Stext(fz_context* ctx) : ctx_(ctx) {}
  ~Stext() {
    fz_drop_device(ctx_, device);
    fz_drop_stext_page(ctx_, page);
  }
  Stext(const Stext&) = delete;
  Stext& operator=(const Stext&) = delete;
  fz_stext_page* page = nullptr;
  fz_device* device = nullptr;

 private:
  fz_context* ctx_;
};

bool wide(int c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Whether the gap between two characters of a line stands for a space that the file does not
// draw (words placed apart). Between two Chinese characters it never does: Chinese has no spaces
// between words, and a font whose shapes are narrower than its advances leaves gaps after every
// character, which would cut every name and word apart.
// Nor between an ideograph and a digit (see ideograph_beside_digit).
bool gap_is_space(const fz_stext_char& a, const fz_stext_char& b, fz_point direction) {
  if (a.c == ' ' || b.c == ' ' || (wide(a.c) && wide(b.c))) return false;
  if (ideograph_beside_digit(static_cast<char32_t>(a.c), static_cast<char32_t>(b.c))) return false;
  const float gap =
      (b.quad.ll.x - a.quad.lr.x) * direction.x + (b.quad.ll.y - a.quad.lr.y) * direction.y;
  return gap > 0.25f * std::max(a.size, b.size);
}

// One line of text as MuPDF found it, measured along its writing direction.
struct StextLine {
  fz_point dir{};
  float baseline = 0;  // the first character's origin across the direction
  float size = 0;      // the largest character size
  float start = 0;     // the extent of the characters' boxes along the direction
  float end = 0;
  std::vector<const fz_stext_char*> chars;
};

float across(fz_point p, fz_point dir) { return p.y * dir.x - p.x * dir.y; }
float along(fz_point p, fz_point dir) { return p.x * dir.x + p.y * dir.y; }

// The page's lines in reading order. MuPDF starts a new line wherever the content goes back
// along the line, so text drawn out of order (each character by itself, right to left, or the
// end of a line before its start) comes as many short lines in drawing order: «87654321931：话电»
// top to bottom, which no rule reads as the phone number that the page shows. Lines that lie on
// one baseline side by side, with no more than an em between them, are one line read along its
// direction. Lines that overlap along it (a bold face drawn twice, text over text) stay apart,
// and so do columns, which lie further apart.
std::vector<StextLine> reading_lines(fz_stext_page* page) {
  // Out-of-order pieces follow each other in the content; a few lines back is far enough.
  constexpr std::size_t kLookBack = 16;
  std::vector<StextLine> lines;
  for (fz_stext_block* block = page->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      StextLine piece;
      piece.dir = line->dir;
      for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        const float from = std::min(along(ch->quad.ll, line->dir), along(ch->quad.lr, line->dir));
        const float to = std::max(along(ch->quad.ll, line->dir), along(ch->quad.lr, line->dir));
        if (piece.chars.empty()) {
          piece.baseline = across(ch->origin, line->dir);
          piece.start = from;
          piece.end = to;
        }
        piece.start = std::min(piece.start, from);
        piece.end = std::max(piece.end, to);
        piece.size = std::max(piece.size, ch->size);
        piece.chars.push_back(ch);
      }
      if (piece.chars.empty()) continue;
      StextLine* joined = nullptr;
      for (std::size_t back = 0; back < std::min(kLookBack, lines.size()) && !joined; ++back) {
        StextLine& other = lines[lines.size() - 1 - back];
        const float size = std::max(other.size, piece.size);
        const float slack = 0.3f * size;
        const bool same_direction = along(other.dir, piece.dir) > 0.999f;
        const bool same_baseline = std::fabs(other.baseline - piece.baseline) < 0.2f * size;
        const bool beside = piece.start >= other.end - slack || piece.end <= other.start + slack;
        const bool near = piece.start <= other.end + size && piece.end >= other.start - size;
        if (same_direction && same_baseline && beside && near) joined = &other;
      }
      if (!joined) {
        lines.push_back(std::move(piece));
        continue;
      }
      // Each piece reads in order; the pieces of one line are put in order by where they begin.
      const bool before = piece.start < joined->start;
      joined->chars.insert(before ? joined->chars.begin() : joined->chars.end(),
                           piece.chars.begin(), piece.chars.end());
      joined->start = std::min(joined->start, piece.start);
      joined->end = std::max(joined->end, piece.end);
      joined->size = std::max(joined->size, piece.size);
    }
  }
  return lines;
}

// The text of the page's content (not its annotations, which are masked as annotations), lines
// ended by line feeds, with the place of every character. Characters beyond the page's edges are
// kept: they are in the file, and whoever extracts it gets them.
PageText page_text(fz_context* ctx, pdf_page* page, int number) {
  Stext stext(ctx);
  guarded(ctx, "page " + std::to_string(number) + " cannot be read", [&] {
    stext.page = fz_new_stext_page(ctx, pdf_bound_page(ctx, page));
    fz_stext_options options{};
    options.flags = FZ_STEXT_INHIBIT_SPACES;
    stext.device = fz_new_stext_device(ctx, stext.page, &options);
    pdf_run_page_contents(ctx, page, stext.device, fz_identity, nullptr);
    fz_close_device(ctx, stext.device);
  });
  PageText out;
  int line_number = 0;
  for (const StextLine& line : reading_lines(stext.page)) {
    const fz_stext_char* previous = nullptr;
    for (const fz_stext_char* ch : line.chars) {
      // A glyph whose font maps it to no character, as the text reader drops it.
      if (ch->c <= 0 || ch->c > 0x10FFFF) continue;
      if (previous && gap_is_space(*previous, *ch, line.dir)) {
        out.text += U' ';
        out.chars.push_back({});
      }
      out.text += static_cast<char32_t>(ch->c);
      out.chars.push_back({true, line_number, ch->quad});
      previous = ch;
    }
    if (!out.text.empty() && out.text.back() != U'\n') {
      out.text += U'\n';
      out.chars.push_back({});
    }
    ++line_number;
  }
  while (!out.text.empty() && out.text.back() == U'\n') {
    out.text.pop_back();
    out.chars.pop_back();
  }
  return out;
}

fz_point plus(fz_point p, fz_point v, float times) {
  return {p.x + v.x * times, p.y + v.y * times};
}

float dot(fz_point a, fz_point b) { return a.x * b.x + a.y * b.y; }

fz_point minus(fz_point a, fz_point b) { return {a.x - b.x, a.y - b.y}; }

// The areas to redact for the characters [start, end): one quad per run of characters on one
// line. MuPDF removes every glyph whose box meets an area, and glyph boxes may reach into their
// neighbours' (a substituted font's shapes are wider than the advances of the file's font): a
// run's area begins where the box of the character before it ends and ends where the box of the
// character after it begins, and leaves out a tenth of the line's height at the top and bottom,
// where the lines above and below may reach.
std::vector<fz_quad> span_quads(const PageText& page, std::size_t start, std::size_t end) {
  std::vector<fz_quad> quads;
  const auto same_line = [&](std::size_t a, std::size_t b) {
    return page.chars[a].placed && page.chars[b].placed && page.chars[a].line == page.chars[b].line;
  };
  std::size_t i = start;
  while (i < end) {
    if (!page.chars[i].placed) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < end && same_line(last + 1, i)) ++last;
    const fz_quad& first = page.chars[i].quad;
    const fz_quad& final = page.chars[last].quad;
    fz_point along = minus(first.lr, first.ll);
    const float width = std::hypot(along.x, along.y);
    along = width > 0 ? fz_point{along.x / width, along.y / width} : fz_point{1, 0};
    const fz_point up = minus(first.ul, first.ll);
    const fz_point base = first.ll;
    const float height = std::hypot(up.x, up.y);
    const float margin = std::max(0.02f * height, 0.05f);
    const float full_from = 0;
    float full_to = dot(minus(final.lr, base), along);
    const bool next_on_line = last + 1 < page.chars.size() && same_line(last + 1, i);
    const float next_from =
        next_on_line ? dot(minus(page.chars[last + 1].quad.ll, base), along) : full_to;
    // A glyph may be drawn wider than MuPDF's box for it (a font whose widths the file sets
    // larger than the font's own): the area reaches on to the next character, up to an em.
    full_to = std::max(full_to, std::min(next_from, full_to + height));
    float from = full_from;
    float to = full_to;
    if (i > 0 && same_line(i - 1, i)) {
      from = std::max(from, dot(minus(page.chars[i - 1].quad.lr, base), along));
    }
    if (next_on_line) to = std::min(to, next_from);
    from += margin;
    to -= margin;
    // Characters wholly inside their neighbours' boxes: they go, and the neighbours with them,
    // rather than stay.
    if (to <= from) {
      from = full_from;
      to = full_to;
    }
    const fz_point low = plus(base, up, 0.1f);
    const fz_point high = plus(base, up, 0.9f);
    quads.push_back({plus(high, along, from), plus(high, along, to), plus(low, along, from),
                     plus(low, along, to)});
    i = last + 1;
  }
  return quads;
}

// The characters of `text` to take off the page for `spans`: a span whose replacement is as long
// as what it covers keeps on the page the characters its mask keeps ("138******78" leaves 1, 3, 8,
// 7 and 8 readable, as the text output does); any other span goes whole. Checked: a span outside
// the text would leave it unmasked.
std::vector<MaskSpan> redacted_ranges(const std::u32string& text,
                                      const std::vector<MaskSpan>& spans) {
  std::vector<MaskSpan> ranges;
  std::size_t from = 0;
  for (const MaskSpan& span : spans) {
    if (span.start < from || span.end < span.start || span.end > text.size()) {
      throw std::logic_error("mask spans must be sorted, disjoint and inside the text");
    }
    from = span.end;
    if (span.replacement.size() != span.end - span.start) {
      ranges.push_back(span);
      continue;
    }
    for (std::size_t i = span.start; i < span.end;) {
      if (span.replacement[i - span.start] == text[i]) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < span.end && span.replacement[j - span.start] != text[j]) ++j;
      ranges.push_back(MaskSpan{i, j, span.replacement.substr(i - span.start, j - i), span.kind});
      i = j;
    }
  }
  return ranges;
}

std::u32string masked_text(const SpanMask& mask, const std::u32string& text) {
  return mask(text).text;
}

// The redaction areas on `page`, applied: glyphs removed, images' pixels blacked out, boxes drawn.
void redact(fz_context* ctx, pdf_document* doc, pdf_page* page, int number,
            const std::vector<std::vector<fz_quad>>& areas) {
  guarded(ctx, "page " + std::to_string(number) + " cannot be redacted", [&] {
    // One annotation for the page: MuPDF looks at every annotation for every glyph.
    std::size_t count = 0;
    for (const std::vector<fz_quad>& quads : areas) count += quads.size();
    if (count == 0) return;
    pdf_annot* annot = pdf_create_annot(ctx, page, PDF_ANNOT_REDACT);
    for (const std::vector<fz_quad>& quads : areas) {
      for (const fz_quad& quad : quads) pdf_add_annot_quad_point(ctx, annot, quad);
    }
    pdf_drop_annot(ctx, annot);
    pdf_redact_options options{};
    options.black_boxes = 1;
    options.image_method = PDF_REDACT_IMAGE_PIXELS;
    pdf_redact_page(ctx, doc, page, &options);
  });
}

// The redaction areas of one page in the page's own (PDF) space, sorted by their lower edge, so
// that a glyph is held against the few areas at its height, not against all of the page's.
class AreaIndex {
 public:
  AreaIndex(fz_context* ctx, pdf_page* page, const std::vector<std::vector<fz_quad>>& areas) {
    fz_rect mediabox;
    fz_matrix to_page;
    guarded(ctx, "the page cannot be redacted",
            [&] { pdf_page_transform(ctx, page, &mediabox, &to_page); });
    const fz_matrix to_pdf = fz_invert_matrix(to_page);
    for (const std::vector<fz_quad>& quads : areas) {
      for (const fz_quad& quad : quads) {
        const fz_quad q = fz_transform_quad(quad, to_pdf);
        quads_.push_back(q);
        rects_.push_back(fz_rect_from_quad(q));
      }
    }
    std::sort(rects_.begin(), rects_.end(),
              [](const fz_rect& a, const fz_rect& b) { return a.y0 < b.y0; });
    for (const fz_rect& r : rects_) tallest_ = std::max(tallest_, r.y1 - r.y0);
  }

  bool empty() const { return rects_.empty(); }
  const std::vector<fz_quad>& quads() const { return quads_; }

  // Whether `box` meets an area: their intersection is a rectangle, if only a line or a point.
  bool meets(fz_rect box) const {
    const auto from = std::lower_bound(rects_.begin(), rects_.end(), box.y0 - tallest_,
                                       [](const fz_rect& r, float y) { return r.y0 < y; });
    for (auto r = from; r != rects_.end() && r->y0 <= box.y1; ++r) {
      if (fz_is_valid_rect(fz_intersect_rect(box, *r))) return true;
    }
    return false;
  }

  // Whether `box` shares some area with an area (the test for links and notes over the text).
  bool overlaps(fz_rect box) const {
    for (const fz_rect& r : rects_) {
      if (!fz_is_empty_rect(fz_intersect_rect(box, r))) return true;
    }
    return false;
  }

 private:
  std::vector<fz_rect> rects_;
  std::vector<fz_quad> quads_;
  float tallest_ = 0;
};

struct FastRedaction {
  const AreaIndex* areas;
  bool image_under_area = false;
};

// A glyph goes when its box, a tenth smaller on every side (boxes overlap their neighbours'),
// meets an area: the test of MuPDF's own page redaction.
int remove_glyph(fz_context*, void* opaque, int*, int, fz_matrix trm, fz_matrix ctm, fz_rect bbox) {
  const auto* state = static_cast<const FastRedaction*>(opaque);
  fz_rect box = fz_transform_rect(bbox, fz_concat(trm, ctm));
  const float w = (box.x1 - box.x0) / 10;
  const float h = (box.y1 - box.y0) / 10;
  box.x0 += w;
  box.x1 -= w;
  box.y0 += h;
  box.y1 -= h;
  return state->areas->meets(box) ? 1 : 0;
}

// Images are kept; one under an area is noted, and the page is then redacted by MuPDF's page
// redaction too, which blacks out the image's pixels there. The image given back is the one the
// filter lent, without a reference of its own (the filter takes none for it: one would leak).
fz_image* keep_image(fz_context*, void* opaque, fz_matrix ctm, const char*, fz_image* image) {
  auto* state = static_cast<FastRedaction*>(opaque);
  if (state->areas->overlaps(fz_transform_rect(fz_unit_rect, ctm))) state->image_under_area = true;
  return image;
}

// The black boxes, drawn over the page's content in its own space.
void draw_boxes(fz_context* ctx, fz_buffer* buffer, void* opaque) {
  const auto* state = static_cast<const FastRedaction*>(opaque);
  fz_append_string(ctx, buffer, "0 g\n");
  for (const fz_quad& q : state->areas->quads()) {
    fz_append_printf(ctx, buffer, "%g %g m\n%g %g l\n%g %g l\n%g %g l\nf\n", q.ll.x, q.ll.y, q.lr.x,
                     q.lr.y, q.ur.x, q.ur.y, q.ul.x, q.ul.y);
  }
}

// Links and free-text notes over a redacted area go with it, as MuPDF's page redaction does.
void remove_annotations_over(fz_context* ctx, pdf_page* page, const AreaIndex& areas) {
  pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
  for (int k = 0; k < pdf_array_len(ctx, annots);) {
    pdf_obj* annot = pdf_array_get(ctx, annots, k);
    const pdf_obj* type = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
    if ((type == PDF_NAME(Link) || type == PDF_NAME(FreeText)) &&
        areas.overlaps(pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect)))) {
      pdf_array_delete(ctx, annots, k);
      continue;
    }
    ++k;
  }
}

// The redaction areas on a page of text: MuPDF's content filter removes the glyphs under them
// and draws the boxes, with an index of the areas in place of the scan of every area for every
// glyph that MuPDF's page redaction makes (which costs most of the time on a page of many
// masks). Where an image lies under an area, MuPDF's page redaction follows for its pixels.
void redact_text(fz_context* ctx, pdf_document* doc, pdf_page* page, int number,
                 const std::vector<std::vector<fz_quad>>& areas) {
  const AreaIndex index(ctx, page, areas);
  if (index.empty()) return;
  FastRedaction state{&index};
  guarded(ctx, "page " + std::to_string(number) + " cannot be redacted", [&] {
    pdf_filter_options filter{};
    filter.opaque = &state;
    filter.text_filter = remove_glyph;
    filter.image_filter = keep_image;
    filter.end_page = draw_boxes;
    filter.recurse = 0;         // patterns, soft masks and Type 3 glyphs stay as they are
    filter.instance_forms = 1;  // a form drawn on several pages is redacted for this one only
    filter.sanitize = 1;
    filter.ascii = 1;
    pdf_filter_page_contents(ctx, doc, page, &filter);
    remove_annotations_over(ctx, page, index);
    doc->redacted = 1;
  });
  if (state.image_under_area) redact(ctx, doc, page, number, areas);
}

// A text string of the file, as UTF-32.
std::u32string text_of(fz_context* ctx, pdf_obj* string) {
  std::string utf8;
  const char* text = nullptr;
  guarded(ctx, "a text of the file cannot be read",
          [&] { text = pdf_to_text_string(ctx, string); });
  if (text) utf8 = text;
  return utf8_to_u32(utf8);
}

void put_text(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const std::u32string& text) {
  const std::string utf8 = u32_to_utf8(text);
  guarded(ctx, "a text of the file cannot be written",
          [&] { pdf_dict_put_drop(ctx, dict, key, pdf_new_text_string(ctx, utf8.c_str())); });
}

// Masks the text string `dict`[`key`], when there is one.
void mask_entry(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const SpanMask& mask) {
  pdf_obj* value = pdf_dict_get(ctx, dict, key);
  if (!pdf_is_string(ctx, value)) return;
  const std::u32string text = text_of(ctx, value);
  const std::u32string masked = masked_text(mask, text);
  if (masked != text) put_text(ctx, dict, key, masked);
}

// What the file carries beside its pages, and what was taken out of it.
class DocumentCleaner {
 public:
  DocumentCleaner(fz_context* ctx, pdf_document* doc, const SpanMask& mask)
      : ctx_(ctx), doc_(doc), mask_(mask) {}

  void clean_document() {
    pdf_obj* trailer = pdf_trailer(ctx_, doc_);
    pdf_obj* root = pdf_dict_get(ctx_, trailer, PDF_NAME(Root));
    pdf_obj* info = pdf_dict_get(ctx_, trailer, PDF_NAME(Info));
    if (pdf_is_dict(ctx_, info)) {
      const int n = pdf_dict_len(ctx_, info);
      for (int i = 0; i < n; ++i) {
        pdf_obj* key = pdf_dict_get_key(ctx_, info, i);
        // Dates are not text, and their digits would pass for numbers.
        if (key == PDF_NAME(CreationDate) || key == PDF_NAME(ModDate)) continue;
        mask_entry(ctx_, info, key, mask_);
      }
    }
    if (pdf_dict_get(ctx_, root, PDF_NAME(Metadata))) {
      remove(root, PDF_NAME(Metadata));
      metadata_ = true;
    }
    pdf_obj* names = pdf_dict_get(ctx_, root, PDF_NAME(Names));
    if (pdf_obj* files = pdf_dict_get(ctx_, names, PDF_NAME(EmbeddedFiles))) {
      embedded_files_ += count_name_tree(files);
      remove(names, PDF_NAME(EmbeddedFiles));
    }
    if (pdf_dict_gets(ctx_, root, "AF")) {
      ++embedded_files_;
      remove(root, "AF");
    }
    if (pdf_dict_get(ctx_, names, PDF_NAME(JavaScript))) {
      remove(names, PDF_NAME(JavaScript));
      javascript_ = true;
    }
    remove_actions(root);
    if (pdf_obj* open = pdf_dict_gets(ctx_, root, "OpenAction"); pdf_is_dict(ctx_, open)) {
      if (pdf_dict_get(ctx_, open, PDF_NAME(S)) != PDF_NAME(GoTo)) {
        remove(root, "OpenAction");
        javascript_ = true;
      }
    }
    mask_outline(pdf_dict_get(ctx_, pdf_dict_get(ctx_, root, PDF_NAME(Outlines)), PDF_NAME(First)));
    mask_fields(pdf_dict_get(ctx_, pdf_dict_get(ctx_, root, PDF_NAME(AcroForm)), PDF_NAME(Fields)));
  }

  void clean_page(pdf_page* page) {
    pdf_obj* page_obj = page->obj;
    remove_actions(page_obj);
    if (pdf_dict_get(ctx_, page_obj, PDF_NAME(Metadata))) {
      remove(page_obj, PDF_NAME(Metadata));
      metadata_ = true;
    }
    pdf_obj* annots = pdf_dict_get(ctx_, page_obj, PDF_NAME(Annots));
    const int n = pdf_array_len(ctx_, annots);
    std::vector<int> attachments;
    for (int i = 0; i < n; ++i) {
      pdf_obj* annot = pdf_array_get(ctx_, annots, i);
      pdf_obj* subtype = pdf_dict_get(ctx_, annot, PDF_NAME(Subtype));
      if (subtype == PDF_NAME(FileAttachment)) {
        attachments.push_back(i);
        continue;
      }
      remove_actions(annot);
      if (pdf_obj* action = pdf_dict_get(ctx_, annot, PDF_NAME(A))) {
        pdf_obj* kind = pdf_dict_get(ctx_, action, PDF_NAME(S));
        if (kind == PDF_NAME(URI)) {
          mask_uri(action);
        } else if (kind != PDF_NAME(GoTo)) {
          remove(annot, PDF_NAME(A));
          javascript_ = javascript_ || kind == PDF_NAME(JavaScript);
        }
      }
      if (subtype == PDF_NAME(Widget)) continue;  // masked with its field
      bool changed = mask_changed(annot, PDF_NAME(Contents));
      changed = mask_changed(annot, PDF_NAME(T)) || changed;
      changed =
          mask_changed(annot, pdf_dict_gets(ctx_, annot, "Subj") ? "Subj" : nullptr) || changed;
      if (pdf_dict_get(ctx_, annot, PDF_NAME(RC))) {
        // The rich text repeats the contents as XHTML; viewers fall back to the contents.
        remove(annot, PDF_NAME(RC));
        changed = true;
      }
      // An appearance drawn from the old text would still show it.
      if (changed && subtype != PDF_NAME(Link) && subtype != PDF_NAME(Popup)) {
        remove(annot, PDF_NAME(AP));
      }
    }
    for (auto i = attachments.rbegin(); i != attachments.rend(); ++i) {
      guarded(ctx_, "an attachment cannot be removed", [&] { pdf_array_delete(ctx_, annots, *i); });
      ++embedded_files_;
    }
  }

  // What was removed whole, for the summary.
  std::vector<std::string> removed() const {
    std::vector<std::string> out;
    if (embedded_files_ > 0) {
      out.push_back(std::to_string(embedded_files_) +
                    (embedded_files_ == 1 ? " embedded file" : " embedded files"));
    }
    if (javascript_) out.emplace_back("JavaScript");
    if (metadata_) out.emplace_back("XMP metadata");
    return out;
  }

 private:
  void remove(pdf_obj* dict, pdf_obj* key) {
    guarded(ctx_, "an entry of the file cannot be removed", [&] { pdf_dict_del(ctx_, dict, key); });
  }
  void remove(pdf_obj* dict, const char* key) {
    guarded(ctx_, "an entry of the file cannot be removed",
            [&] { pdf_dict_dels(ctx_, dict, key); });
  }

  // Additional actions (run on opening, closing, focus) are scripts or launches: removed.
  void remove_actions(pdf_obj* dict) {
    if (pdf_dict_get(ctx_, dict, PDF_NAME(AA))) {
      remove(dict, PDF_NAME(AA));
      javascript_ = true;
    }
  }

  // Masks the entry named `key` (a string key, for names MuPDF has no constant for).
  bool mask_changed(pdf_obj* dict, const char* key) {
    if (!key) return false;
    pdf_obj* name = nullptr;
    guarded(ctx_, "a text of the file cannot be read", [&] { name = pdf_new_name(ctx_, key); });
    const bool changed = mask_changed(dict, name);
    pdf_drop_obj(ctx_, name);
    return changed;
  }

  bool mask_changed(pdf_obj* dict, pdf_obj* key) {
    pdf_obj* value = pdf_dict_get(ctx_, dict, key);
    if (!pdf_is_string(ctx_, value)) return false;
    const std::u32string text = text_of(ctx_, value);
    const std::u32string masked = masked_text(mask_, text);
    if (masked == text) return false;
    put_text(ctx_, dict, key, masked);
    return true;
  }

  void mask_uri(pdf_obj* action) {
    pdf_obj* uri = pdf_dict_get(ctx_, action, PDF_NAME(URI));
    if (!pdf_is_string(ctx_, uri)) return;
    const std::string target = u32_to_utf8(text_of(ctx_, uri));
    const std::optional<std::string> masked =
        mask_link_target(target, [this](std::u32string text) { return masked_text(mask_, text); });
    if (!masked) return;
    guarded(ctx_, "a link cannot be written", [&] {
      pdf_dict_put_drop(ctx_, action, PDF_NAME(URI),
                        pdf_new_string(ctx_, masked->data(), masked->size()));
    });
  }

  int count_name_tree(pdf_obj* node, int depth = 0) {
    if (depth > 32 || !pdf_is_dict(ctx_, node)) return 0;
    int count = pdf_array_len(ctx_, pdf_dict_get(ctx_, node, PDF_NAME(Names))) / 2;
    pdf_obj* kids = pdf_dict_get(ctx_, node, PDF_NAME(Kids));
    for (int i = 0; i < pdf_array_len(ctx_, kids); ++i) {
      count += count_name_tree(pdf_array_get(ctx_, kids, i), depth + 1);
    }
    return count;
  }

  // Bookmark titles, the whole tree; an entry met twice (a loop in a damaged file) is not
  // followed again.
  void mask_outline(pdf_obj* item, int depth = 0) {
    for (; item && depth < 64 && pdf_is_dict(ctx_, item) && seen_.insert(item).second;
         item = pdf_dict_get(ctx_, item, PDF_NAME(Next))) {
      mask_changed(item, PDF_NAME(Title));
      remove_actions(item);
      if (pdf_obj* action = pdf_dict_get(ctx_, item, PDF_NAME(A))) {
        pdf_obj* kind = pdf_dict_get(ctx_, action, PDF_NAME(S));
        if (kind == PDF_NAME(URI)) {
          mask_uri(action);
        } else if (kind != PDF_NAME(GoTo)) {
          remove(item, PDF_NAME(A));
          javascript_ = javascript_ || kind == PDF_NAME(JavaScript);
        }
      }
      mask_outline(pdf_dict_get(ctx_, item, PDF_NAME(First)), depth + 1);
    }
  }

  // Form fields: their values, default values and tooltips. A widget whose value changed loses
  // its appearance, which showed the old value; the viewer draws the new one.
  void mask_fields(pdf_obj* fields, int depth = 0) {
    if (depth > 32) return;
    for (int i = 0; i < pdf_array_len(ctx_, fields); ++i) {
      pdf_obj* field = pdf_array_get(ctx_, fields, i);
      if (!pdf_is_dict(ctx_, field) || !seen_.insert(field).second) continue;
      remove_actions(field);
      bool changed = mask_changed(field, PDF_NAME(V));
      changed = mask_changed(field, PDF_NAME(DV)) || changed;
      mask_changed(field, PDF_NAME(TU));
      if (changed) {
        remove(field, PDF_NAME(AP));
        pdf_obj* kids = pdf_dict_get(ctx_, field, PDF_NAME(Kids));
        for (int k = 0; k < pdf_array_len(ctx_, kids); ++k) {
          pdf_obj* kid = pdf_array_get(ctx_, kids, k);
          if (!pdf_dict_get(ctx_, kid, PDF_NAME(T))) remove(kid, PDF_NAME(AP));
        }
        need_appearances_ = true;
      }
      mask_fields(pdf_dict_get(ctx_, field, PDF_NAME(Kids)), depth + 1);
    }
    if (depth == 0 && need_appearances_) {
      pdf_obj* form = pdf_dict_get(
          ctx_, pdf_dict_get(ctx_, pdf_trailer(ctx_, doc_), PDF_NAME(Root)), PDF_NAME(AcroForm));
      guarded(ctx_, "the form cannot be written",
              [&] { pdf_dict_puts_drop(ctx_, form, "NeedAppearances", PDF_TRUE); });
    }
  }

  fz_context* ctx_;
  pdf_document* doc_;
  const SpanMask& mask_;
  std::set<pdf_obj*> seen_;
  int embedded_files_ = 0;
  bool javascript_ = false;
  bool metadata_ = false;
  bool need_appearances_ = false;
};

class Document {
 public:
  Document(fz_context* ctx, const fs::path& path) : ctx_(ctx) {
    const std::string file = path_text(path);
    guarded(ctx, "cannot open '" + file + "'",
            [&] { doc_ = pdf_open_document(ctx, file.c_str()); });
    if (pdf_needs_password(ctx, doc_)) {
      throw std::runtime_error("cannot open '" + file + "': the PDF is protected by a password");
    }
  }
  ~Document() { pdf_drop_document(ctx_, doc_); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  pdf_document* get() const { return doc_; }

 private:
  fz_context* ctx_;
  pdf_document* doc_ = nullptr;
};

class Page {
 public:
  Page(fz_context* ctx, pdf_document* doc, int number) : ctx_(ctx) {
    guarded(ctx, "page " + std::to_string(number) + " cannot be read",
            [&] { page_ = pdf_load_page(ctx, doc, number - 1); });
  }
  ~Page() { fz_drop_page(ctx_, &page_->super); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  pdf_page* get() const { return page_; }

 private:
  fz_context* ctx_;
  pdf_page* page_ = nullptr;
};

bool is_blank(const std::u32string& text) { return velmora::is_blank(text); }

// Reads the redacted page again: each masked character must have gone as often as it was masked.
// Glyphs that MuPDF's redaction cannot reach (a font it draws by other means) would otherwise
// stay in a file that says it is redacted.
void check_removed(const PageText& before, const std::vector<MaskSpan>& spans,
                   const PageText& after, const fs::path& input, int number) {
  std::map<char32_t, long> left;
  for (const char32_t c : after.text) ++left[c];
  std::map<char32_t, long> kept;
  std::size_t from = 0;
  for (const MaskSpan& span : spans) {
    for (std::size_t i = from; i < span.start; ++i) ++kept[before.text[i]];
    from = span.end;
  }
  for (std::size_t i = from; i < before.text.size(); ++i) ++kept[before.text[i]];
  for (const MaskSpan& span : spans) {
    for (std::size_t i = span.start; i < span.end; ++i) {
      const char32_t c = before.text[i];
      if (velmora::is_blank(std::u32string_view(&c, 1))) continue;
      if (left[c] > kept[c]) {
        throw std::runtime_error("cannot redact '" + path_text(input) + "': on page " +
                                 std::to_string(number) +
                                 " masked text could not be removed from the page content");
      }
    }
  }
}

// The quads of OCR boxes for the characters [start, end), one per run on a line, grown by half a
// pixel all round so that the edges of the characters' strokes go too.
std::vector<fz_quad> ocr_quads(const OcrText& ocr, std::size_t start, std::size_t end) {
  constexpr float pad = 0.5f * 72 / 300;
  std::vector<fz_quad> quads;
  for (std::size_t i = start; i < end; ++i) {
    const PageBox& b = ocr.boxes[i];
    if (b.empty()) continue;
    quads.push_back(
        fz_quad_from_rect(fz_make_rect(b.x0 - pad, b.y0 - pad, b.x1 + pad, b.y1 + pad)));
  }
  return quads;
}

// MuPDF's output, handed on as it is written; the file is written front to back.
struct OutputState {
  const PdfRedactionHooks* hooks;
  int64_t written = 0;
};

void write_bytes(fz_context* ctx, void* opaque, const void* data, std::size_t n) {
  auto* state = static_cast<OutputState*>(opaque);
  try {
    state->hooks->write(static_cast<const char*>(data), n);
  } catch (...) {
    fz_throw(ctx, FZ_ERROR_GENERIC, "the file cannot be written");
  }
  state->written += static_cast<int64_t>(n);
}

int64_t tell_bytes(fz_context*, void* opaque) { return static_cast<OutputState*>(opaque)->written; }

void write_document(fz_context* ctx, pdf_document* doc, const PdfRedactionHooks& hooks) {
  OutputState state{&hooks};
  fz_output* out = nullptr;
  guarded(ctx, "the redacted file cannot be written", [&] {
    out = fz_new_output(ctx, 1 << 20, &state, write_bytes, nullptr, nullptr);
    out->tell = tell_bytes;
    pdf_write_options options = pdf_default_write_options;
    options.do_incremental = 0;
    options.do_garbage = 1;  // objects no longer used (the old page contents) are not written
    options.do_compress = 1;
    options.do_compress_images = 1;
    options.do_compress_fonts = 1;
    pdf_write_document(ctx, doc, out, &options);
    fz_close_output(ctx, out);
  });
  fz_drop_output(ctx, out);
}

}  // namespace

bool pdf_redaction_available() { return true; }

PdfRedactionReport redact_pdf_document(const fs::path& input_path, const PdfRedactionHooks& hooks) {
  // The text reader's checks first: a file it refuses (missing, empty, locked, damaged) is refused
  // with the same message, and one that MuPDF would quietly repair into fewer pages is not taken.
  const int pages = PdfTextExtractor(input_path).page_count();
  mupdf::Context context;
  fz_context* ctx = context.get();
  const Document document(ctx, input_path);
  pdf_document* doc = document.get();
  int count = 0;
  guarded(ctx, "cannot read '" + path_text(input_path) + "'",
          [&] { count = pdf_count_pages(ctx, doc); });
  if (count != pages) {
    throw std::runtime_error("cannot open '" + path_text(input_path) +
                             "': it is not a readable PDF file (damaged or truncated)");
  }

  if (hooks.opened) hooks.opened(count);
  PdfRedactionReport report;
  std::vector<PageText> texts(static_cast<std::size_t>(count));
  std::vector<int> without_text;
  std::vector<int> for_ocr;              // without text, or with a layer to check
  std::map<int, PageTextSurvey> layers;  // pages with a text layer that OCR checks
  for (int number = 1; number <= count; ++number) {
    const Page page(ctx, doc, number);
    PageText& text = texts[static_cast<std::size_t>(number - 1)];
    text = page_text(ctx, page.get(), number);
    // Glyph numbers are no text of the page: it is read by OCR, or reported as unread.
    if (is_glyph_number_text(text.text)) text = PageText{};
    if (is_blank(text.text)) {
      without_text.push_back(number);
      for_ocr.push_back(number);
    } else if (hooks.ocr) {
      const PageTextSurvey survey = survey_page(ctx, page.get());
      if (text_layer_needs_check(survey)) {
        layers[number] = survey;
        for_ocr.push_back(number);
      }
    }
    if (hooks.page_read) hooks.page_read(number);
  }
  // The pages whose text is what OCR read.
  std::map<int, OcrText> ocr;
  if (hooks.ocr) {
    if (!for_ocr.empty() && hooks.before_ocr) hooks.before_ocr(for_ocr.size());
    for (OcrPageResult& result :
         ocr_pdf_pages(input_path, for_ocr, hooks.ocr_threads, hooks.ocr_done)) {
      const auto layer = layers.find(result.page);
      if (layer == layers.end() && !result.text) {
        throw std::runtime_error("cannot redact '" + path_text(input_path) + "': page " +
                                 std::to_string(result.page) +
                                 " has no text and cannot be read by OCR (" + result.problem + ")");
      }
      // A layer that OCR cannot check stays the page's text, as it would without OCR.
      if (layer != layers.end() &&
          (!result.text || !text_layer_misses_text(layer->second, result.text->text))) {
        continue;
      }
      ocr.emplace(result.page, std::move(*result.text));
    }
  } else {
    report.unread_pages = without_text;
  }

  // The OCR text layer's font, made for the first page that needs it.
  struct FontHolder {
    fz_context* ctx;
    pdf_obj* font = nullptr;
    ~FontHolder() { pdf_drop_obj(ctx, font); }
  } ocr_font{ctx};
  DocumentCleaner cleaner(ctx, doc, hooks.text_mask);
  cleaner.clean_document();
  for (int number = 1; number <= count; ++number) {
    const Page page(ctx, doc, number);
    const PageText& text = texts[static_cast<std::size_t>(number - 1)];
    std::vector<std::vector<fz_quad>> areas;
    const auto found = ocr.find(number);
    if (found != ocr.end()) {
      const OcrText& read = found->second;
      if (!is_blank(read.text)) report.ocr_pages.push_back(number);
      const MaskedText masked = hooks.page_mask(number, read.text);
      for (const MaskSpan& span : redacted_ranges(read.text, masked.spans))
        areas.push_back(ocr_quads(read, span.start, span.end));
      // The layer that OCR found wanting is masked too, where it stands.
      std::vector<MaskSpan> layer_spans;
      if (!is_blank(text.text)) {
        layer_spans = redacted_ranges(text.text, hooks.page_mask(number, text.text).spans);
        for (const MaskSpan& span : layer_spans)
          areas.push_back(span_quads(text, span.start, span.end));
      }
      redact(ctx, doc, page.get(), number, areas);
      if (!layer_spans.empty()) {
        check_removed(text, layer_spans, page_text(ctx, page.get(), number), input_path, number);
      }
      add_ocr_text_layer(ctx, doc, page.get(), read, masked, ocr_font.font);
    } else if (!is_blank(text.text)) {
      const std::vector<MaskSpan> spans =
          redacted_ranges(text.text, hooks.page_mask(number, text.text).spans);
      for (const MaskSpan& span : spans) areas.push_back(span_quads(text, span.start, span.end));
      if (!spans.empty()) {
        redact_text(ctx, doc, page.get(), number, areas);
        check_removed(text, spans, page_text(ctx, page.get(), number), input_path, number);
      }
    }
    cleaner.clean_page(page.get());
  }
  report.removed = cleaner.removed();
  write_document(ctx, doc, hooks);
  return report;
}

}  // namespace velmora
