// SPDX-License-Identifier: AGPL-3.0-or-later
// OCR of PDF pages: MuPDF renders a page, Tesseract reads the image.
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "common/error.h"
#include "common/text.h"
#include "documents/pdf/mupdf_support.h"
#include "documents/pdf/pdf_ocr.h"

namespace velmora {
namespace {

constexpr const char* kLanguages = "chi_sim+eng";
constexpr float kDpi = 300;
// A rendered page larger than this (some 200 MB of grey pixels; A0 at 300 dpi is 140 MB) is not
// a page of a court file.
constexpr long long kMaxPixels = 200'000'000;

bool cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Tesseract's engine for one thread; Init reads the language data, which takes a while.
class Reader {
 public:
  // Empty `problem()` when the engine is ready.
  Reader() {
    if (api_.Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY) != 0) {
      problem_ =
          "the OCR data for Chinese and English (tesseract-ocr-chi-sim, tesseract-ocr-eng) "
          "are not installed";
      return;
    }
    api_.SetPageSegMode(tesseract::PSM_AUTO);
    // Tesseract's own debug lines must not reach the program's error stream.
#ifdef _WIN32
    api_.SetVariable("debug_file", "NUL");
#else
    api_.SetVariable("debug_file", "/dev/null");
#endif
  }
  ~Reader() { api_.End(); }
  const std::string& problem() const { return problem_; }

  // Reads a grey image of `width` x `height` pixels; `to_page` turns pixel boxes into page boxes.
  std::optional<OcrText> read(const unsigned char* pixels, int width, int height, int stride,
                              float scale, float origin_x, float origin_y) {
    api_.SetImage(pixels, width, height, 1, stride);
    api_.SetSourceResolution(static_cast<int>(kDpi));
    if (api_.Recognize(nullptr) != 0) return std::nullopt;
    OcrText out;
    std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
    if (!it) return out;
    char32_t previous = 0;
    PageBox previous_box;
    do {
      if (it->Empty(tesseract::RIL_SYMBOL)) continue;
      const bool new_line = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
      const bool new_word = it->IsAtBeginningOf(tesseract::RIL_WORD);
      const std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_SYMBOL));
      if (!utf8) continue;
      const std::u32string symbol = utf8_to_u32(utf8.get());
      if (symbol.empty()) continue;
      int l = 0, t = 0, r = 0, b = 0;
      it->BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b);
      const PageBox box{
          (static_cast<float>(l) + origin_x) / scale, (static_cast<float>(t) + origin_y) / scale,
          (static_cast<float>(r) + origin_x) / scale, (static_cast<float>(b) + origin_y) / scale};
      if (!out.text.empty()) {
        if (new_line) {
          out.text += U'\n';
          out.boxes.push_back({});
        } else if (new_word && !cjk(previous) && !cjk(symbol.front())) {
          // Tesseract makes words of single Chinese characters and of the digits between them;
          // a space beside a Chinese character would split the names, numbers and case numbers
          // that the rules must see whole. Only words of other scripts are spaced.
          out.text += U' ';
          out.boxes.push_back({previous_box.x1, std::min(previous_box.y0, box.y0), box.x0,
                               std::max(previous_box.y1, box.y1)});
        }
      }
      // A symbol of several code points (a ligature) shares its box out evenly.
      const float step = (box.x1 - box.x0) / static_cast<float>(symbol.size());
      for (std::size_t i = 0; i < symbol.size(); ++i) {
        out.text += symbol[i];
        const float x0 = box.x0 + step * static_cast<float>(i);
        out.boxes.push_back({x0, box.y0, x0 + step, box.y1});
      }
      previous = symbol.back();
      previous_box = box;
    } while (it->Next(tesseract::RIL_SYMBOL));
    return out;
  }

 private:
  tesseract::TessBaseAPI api_;
  std::string problem_;
};

// Renders page `page` (from 1) of `doc` in grey at 300 dpi and reads it.
OcrPageResult read_page(fz_context* ctx, fz_document* doc, int page, Reader& reader) {
  OcrPageResult result;
  result.page = page;
  fz_page* loaded = nullptr;
  fz_pixmap* pixmap = nullptr;
  bool too_large = false;
  const float scale = kDpi / 72;
  try {
    mupdf::guarded(ctx, "the page cannot be rendered", [&] {
      loaded = fz_load_page(ctx, doc, page - 1);
      const fz_irect area =
          fz_round_rect(fz_transform_rect(fz_bound_page(ctx, loaded), fz_scale(scale, scale)));
      const long long pixels = static_cast<long long>(area.x1 - area.x0) * (area.y1 - area.y0);
      if (pixels > kMaxPixels) {
        too_large = true;
        return;
      }
      pixmap = fz_new_pixmap_from_page_contents(ctx, loaded, fz_scale(scale, scale),
                                                fz_device_gray(ctx), 0);
    });
  } catch (const std::runtime_error& e) {
    result.problem = e.what();
  }
  if (too_large) result.problem = "the page is too large to render for OCR";
  if (pixmap) {
    result.text = reader.read(
        fz_pixmap_samples(ctx, pixmap), fz_pixmap_width(ctx, pixmap), fz_pixmap_height(ctx, pixmap),
        static_cast<int>(fz_pixmap_stride(ctx, pixmap)), scale,
        static_cast<float>(fz_pixmap_x(ctx, pixmap)), static_cast<float>(fz_pixmap_y(ctx, pixmap)));
    if (!result.text) result.problem = "OCR could not read the page image";
    fz_drop_pixmap(ctx, pixmap);
  }
  fz_drop_page(ctx, loaded);
  return result;
}

}  // namespace

bool ocr_available(std::string* why) {
  static std::once_flag once;
  static std::string problem;
  std::call_once(once, [] { problem = Reader().problem(); });
  if (why) *why = problem;
  return problem.empty();
}

std::vector<OcrPageResult> ocr_pdf_pages(const std::filesystem::path& path,
                                         const std::vector<int>& pages, unsigned threads,
                                         const std::function<void(int)>& done) {
  std::mutex done_mutex;
  auto report = [&](int page) {
    if (!done) return;
    const std::lock_guard<std::mutex> lock(done_mutex);
    done(page);
  };
  std::vector<OcrPageResult> results(pages.size());
  if (pages.empty()) return results;
  std::string missing;
  if (!ocr_available(&missing)) {
    for (std::size_t i = 0; i < pages.size(); ++i) results[i] = {pages[i], std::nullopt, missing};
    return results;
  }
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, static_cast<unsigned>(pages.size()));
  std::atomic<std::size_t> next{0};
  const std::string file = path_text(path);
  // Each thread opens the file itself: MuPDF's documents are not shared between threads.
  auto work = [&] {
    mupdf::Context context;
    fz_context* ctx = context.get();
    fz_document* doc = nullptr;
    std::string open_problem;
    try {
      mupdf::guarded(ctx, "the file cannot be opened", [&] {
        fz_register_document_handlers(ctx);
        doc = fz_open_document(ctx, file.c_str());
      });
    } catch (const std::runtime_error& e) {
      open_problem = e.what();
    }
    Reader reader;
    for (std::size_t i = next++; i < pages.size(); i = next++) {
      if (!doc || !reader.problem().empty()) {
        results[i] = {pages[i], std::nullopt, doc ? reader.problem() : open_problem};
        continue;
      }
      try {
        results[i] = read_page(ctx, doc, pages[i], reader);
      } catch (const std::exception& e) {
        results[i] = {pages[i], std::nullopt, e.what()};
      }
      report(pages[i]);
    }
    fz_drop_document(ctx, doc);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
  return results;
}

}  // namespace velmora
