// SPDX-License-Identifier: AGPL-3.0-or-later
// Which pages carry a text layer over a scan, found with a MuPDF device that counts characters
// by the way they are drawn and measures the images.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/text.h"
#include "documents/pdf/pdf_ocr_layer.h"
#include "documents/pdf/pdf_text_layer.h"

namespace velmora {
namespace {

// Measures how much of a PDF page lies under images and how many of its characters are drawn or
// invisible, and decides from these numbers whether OCR is worth comparing with the text layer.
// PdfPageSurveyor keeps the document open and loads one page at a time; survey_page runs the page
// through a MuPDF device whose callbacks add to a single PageTextSurvey. A page that cannot draw
// images is not run, and its survey stays at zero. The two text_layer functions work on the
// finished numbers alone and need no MuPDF state.
struct SurveyDevice {
  // Must stay the first member: MuPDF passes the callbacks a pointer to it, which survey_of casts
  // back to the whole SurveyDevice.
  fz_device super;
  // Not owned; it must outlive the run of the page.
  PageTextSurvey* survey;
  fz_rect page;
  double page_area;
};

std::size_t characters(const fz_text* text) {
  std::size_t n = 0;
  for (const fz_text_span* span = text->head; span; span = span->next) {
    for (int i = 0; i < span->len; ++i) {
      // Leaves out spaces, control characters and the -1 that MuPDF gives items without a
      // character of their own.
      if (span->items[i].ucs > 0x20) ++n;
    }
  }
  return n;
}

SurveyDevice& survey_of(fz_device* dev) { return *reinterpret_cast<SurveyDevice*>(dev); }

void drawn(fz_device* dev, const fz_text* text) {
  survey_of(dev).survey->visible_chars += characters(text);
}

void fill_text(fz_context*, fz_device* dev, const fz_text* text, fz_matrix, fz_colorspace*,
               const float*, float, fz_color_params) {
  drawn(dev, text);
}
void stroke_text(fz_context*, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                 fz_matrix, fz_colorspace*, const float*, float, fz_color_params) {
  drawn(dev, text);
}
// Text used as a clipping path counts as drawn, since what is painted through it takes the shape
// of its letters.
void clip_text(fz_context*, fz_device* dev, const fz_text* text, fz_matrix, fz_rect) {
  drawn(dev, text);
}
void clip_stroke_text(fz_context*, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                      fz_matrix, fz_rect) {
  drawn(dev, text);
}
void ignore_text(fz_context*, fz_device* dev, const fz_text* text, fz_matrix) {
  survey_of(dev).survey->invisible_chars += characters(text);
}

void image(fz_device* dev, fz_matrix ctm) {
  SurveyDevice& s = survey_of(dev);
  // MuPDF draws an image into the unit square, which `ctm` places on the page. The result is a
  // bounding box, so a rotated image counts with the upright rectangle around it, and parts
  // outside the page do not count.
  const fz_rect on_page = fz_intersect_rect(fz_transform_rect(fz_unit_rect, ctm), s.page);
  if (fz_is_empty_rect(on_page) || s.page_area <= 0) return;
  const double area =
      static_cast<double>(on_page.x1 - on_page.x0) * static_cast<double>(on_page.y1 - on_page.y0);
  // Shares are added without regard to overlap, hence the cap: two images of 0.7 each give 1.0,
  // not 1.4.
  s.survey->image_share = std::min(1.0, s.survey->image_share + area / s.page_area);
}
void fill_image(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, float, fz_color_params) {
  image(dev, ctm);
}
void fill_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, fz_colorspace*,
                     const float*, float, fz_color_params) {
  image(dev, ctm);
}

// The caller closes and drops the device. Callbacks not set here stay null, and MuPDF passes over
// those operations.
fz_device* new_survey_device(fz_context* ctx, fz_rect page, PageTextSurvey* survey) {
  auto* dev = fz_new_derived_device(ctx, SurveyDevice);
  dev->super.fill_text = fill_text;
  dev->super.stroke_text = stroke_text;
  dev->super.clip_text = clip_text;
  dev->super.clip_stroke_text = clip_stroke_text;
  dev->super.ignore_text = ignore_text;
  dev->super.fill_image = fill_image;
  dev->super.fill_image_mask = fill_image_mask;
  dev->survey = survey;
  dev->page = page;
  dev->page_area = static_cast<double>(page.x1 - page.x0) * static_cast<double>(page.y1 - page.y0);
  return &dev->super;
}

// Whether the page's content can draw an image at all: its resources name an XObject (an image,
// or a form that may hold one), or its content holds an inline image. Most pages of text do
// neither, and need not be run again.
bool may_draw_images(fz_context* ctx, pdf_page* page) {
  if (pdf_dict_len(ctx, pdf_dict_get(ctx, pdf_page_resources(ctx, page), PDF_NAME(XObject))) > 0) {
    return true;
  }
  pdf_obj* contents = pdf_page_contents(ctx, page);
  // A page's contents may be one stream or an array of streams; a single one is handled as a list
  // of one.
  const int parts = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
  bool inline_image = false;
  for (int i = 0; i < parts && !inline_image; ++i) {
    pdf_obj* part = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
    if (!pdf_is_stream(ctx, part)) continue;
    // The stream is loaded decoded, so the search also works on compressed contents.
    fz_buffer* buffer = pdf_load_stream(ctx, part);
    unsigned char* data = nullptr;
    const std::size_t size = fz_buffer_storage(ctx, buffer, &data);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // "BI" between delimiters starts one; a chance "BI" inside a string only costs a run.
    for (std::size_t at = bytes.find("BI"); at != std::string_view::npos && !inline_image;
         at = bytes.find("BI", at + 1)) {
      // "q BI /W 8" matches, while "/BIG" does not, as neither neighbour of its "BI" is
      // whitespace.
      const bool starts = at == 0 || std::isspace(static_cast<unsigned char>(bytes[at - 1]));
      const bool ends =
          at + 2 == bytes.size() || std::isspace(static_cast<unsigned char>(bytes[at + 2]));
      inline_image = starts && ends;
    }
    fz_drop_buffer(ctx, buffer);
  }
  return inline_image;
}

}  // namespace

PageTextSurvey survey_page(fz_context* ctx, pdf_page* page) {
  PageTextSurvey survey;
  fz_device* dev = nullptr;
  bool images = true;
  mupdf::guarded(ctx, "the page cannot be read", [&] { images = may_draw_images(ctx, page); });
  // The zero image share keeps text_layer_needs_check false, even if the page has invisible text
  // that was not counted.
  if (!images) return survey;  // no image: nothing for OCR to check against
  try {
    mupdf::guarded(ctx, "the page cannot be read", [&] {
      dev = new_survey_device(ctx, pdf_bound_page(ctx, page), &survey);
      // Runs the page's own contents without annotations or form fields. The identity matrix keeps
      // image positions in the same space as the bounds from pdf_bound_page.
      pdf_run_page_contents(ctx, page, dev, fz_identity, nullptr);
      fz_close_device(ctx, dev);
    });
  } catch (...) {
    // `dev` is declared outside the lambda so that both paths can drop it; it is still null if
    // creating it failed, which MuPDF accepts.
    fz_drop_device(ctx, dev);
    throw;
  }
  fz_drop_device(ctx, dev);
  return survey;
}

bool text_layer_needs_check(const PageTextSurvey& survey) {
  // Without the test for more than zero, an image page with no text at all would pass, as 0 >= 0.
  return survey.image_share >= 0.25 && survey.invisible_chars > 0 &&
         survey.invisible_chars >= survey.visible_chars;
}

bool text_layer_misses_text(const PageTextSurvey& survey, std::u32string_view ocr_text) {
  std::size_t read = 0;
  for (const char32_t c : ocr_text) {
    if (!is_blank(std::u32string_view(&c, 1))) ++read;
  }
  const std::size_t layer = survey.visible_chars + survey.invisible_chars;
  // Integer products avoid rounding. A layer of 100 characters needs 126 read, since 125 is
  // exactly a quarter more; for a layer of 8 the margin of five decides, and 13 are enough.
  return read >= layer + 5 && 4 * read > 5 * layer;
}

struct PdfPageSurveyor::State {
  mupdf::Context context;
  pdf_document* doc = nullptr;
  // The destructor's body runs before the members are destroyed, so the context is still alive
  // when the document is dropped.
  ~State() { pdf_drop_document(context.get(), doc); }
};

PdfPageSurveyor::PdfPageSurveyor(const std::filesystem::path& path)
    : state_(std::make_unique<State>()) {
  const std::string file = path_text(path);
  try {
    mupdf::guarded(state_->context.get(), "open",
                   [&] { state_->doc = pdf_open_document(state_->context.get(), file.c_str()); });
  } catch (const std::runtime_error&) {
    // A null document marks the failed opening, and survey then returns nothing for each page.
    // std::bad_alloc is no runtime_error and passes through.
    state_->doc = nullptr;
  }
}

PdfPageSurveyor::~PdfPageSurveyor() = default;

std::optional<PageTextSurvey> PdfPageSurveyor::survey(int number) {
  if (!state_->doc) return std::nullopt;
  fz_context* ctx = state_->context.get();
  pdf_page* page = nullptr;
  std::optional<PageTextSurvey> survey;
  try {
    mupdf::guarded(ctx, "the page cannot be read",
                   [&] { page = pdf_load_page(ctx, state_->doc, number - 1); });
    // Assigned only when survey_page returns, so a page that fails midway gives nothing rather
    // than half-counted numbers.
    survey = survey_page(ctx, page);
  } catch (const std::runtime_error&) {
  }
  fz_drop_page(ctx, page ? &page->super : nullptr);
  return survey;
}

}  // namespace velmora
