// SPDX-License-Identifier: AGPL-3.0-or-later
// What the program does with the helper's frames on every platform: the wait for each frame
// within the page's deadline, cancellation, and the text reader built on them.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/cancel_token.h"
#include "common/text.h"
#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/pdf/pdf_helper_process.h"
#include "documents/pdf/pdf_read_messages.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Error and end frames are short; a page frame may be as long as the page text bound, an output
// frame as long as the helper's pieces of the redacted file (1 MB).
constexpr std::size_t kShortPayload = 4 << 20;
// How often a cancelled run and the bounds watched from here are looked at while the helper is
// silent: often enough for a stop to feel immediate.
constexpr std::chrono::milliseconds kWatchInterval{50};

// The number a keep-alive frame names, or nothing.
std::optional<int> page_number(const std::string& payload) {
  int page = 0;
  const auto [end, ec] = std::from_chars(payload.data(), payload.data() + payload.size(), page);
  if (ec != std::errc() || end != payload.data() + payload.size()) return std::nullopt;
  return page;
}

class ChildPdfReader final : public BoundedPdfReader {
 public:
  ChildPdfReader(const fs::path& path, const PdfReadLimits& limits, const PdfTextOcr& ocr)
      : helper_(path, PdfHelperTask::kReadText, limits, ocr) {}

  int page_count() const override { return helper_.page_count(); }

  std::optional<std::u32string> next_page() override {
    if (done_) return std::nullopt;
    PdfFrame frame = read();
    // While the helper reads by OCR, each page it has read gives the next one its full time.
    while (frame.kind == PdfFrameKind::kKeepAlive) {
      // A page read and held back while earlier ones wait for OCR names itself.
      if (const std::optional<int> page = page_number(frame.payload)) {
        pages_seen_ = std::max(pages_seen_, *page);
        helper_.set_page(std::max(pages_read_, pages_seen_) + 1);
      }
      helper_.restart_clock();
      frame = read();
    }
    last_by_ocr_ = frame.kind == PdfFrameKind::kOcrPage;
    if (frame.kind == PdfFrameKind::kPage || frame.kind == PdfFrameKind::kOcrPage) {
      if (frame.payload.size() > helper_.limits().page_text_bytes) {
        done_ = true;
        helper_.stop();
        throw std::runtime_error(
            page_too_large_message(helper_.path(), helper_.page(), helper_.limits()));
      }
      ++pages_read_;
      helper_.set_page(std::max(pages_read_, pages_seen_) + 1);
      helper_.restart_clock();
      return utf8_to_u32(frame.payload);
    }
    done_ = true;
    if (frame.kind != PdfFrameKind::kEnd) helper_.fail(frame);
    helper_.finish();
    return std::nullopt;
  }

  bool read_by_ocr() const override { return last_by_ocr_; }

 private:
  PdfFrame read() {
    try {
      return helper_.read_frame();
    } catch (...) {
      done_ = true;
      throw;
    }
  }

  PdfHelperSession helper_;
  int pages_read_ = 0;
  int pages_seen_ = 0;  // read by the helper, some held back for OCR
  bool done_ = false;
  bool last_by_ocr_ = false;
};

}  // namespace

PdfHelperSession::PdfHelperSession(const fs::path& path, PdfHelperTask task,
                                   const PdfReadLimits& limits, const PdfTextOcr& ocr)
    : path_(path),
      limits_(limits),
      parser_(std::max(limits.page_text_bytes, kShortPayload)),
      process_(start_pdf_helper(path, task, limits, ocr)) {
  restart_clock();
  const PdfFrame first = read_frame();
  if (first.kind != PdfFrameKind::kPageCount) fail(first);
  progress_.page_count = std::atoi(first.payload.c_str());
}

PdfHelperSession::~PdfHelperSession() { stop(); }

void PdfHelperSession::restart_clock() { deadline_ = Clock::now() + limits_.page_time; }

void PdfHelperSession::stop() noexcept {
  if (process_) process_->stop();
}

void PdfHelperSession::finish() noexcept {
  if (process_) process_->finish();
}

PdfFrame PdfHelperSession::read_frame() {
  for (;;) {
    std::optional<PdfFrame> frame;
    try {
      frame = parser_.next();
    } catch (const std::runtime_error&) {
      const bool too_large = parser_.payload_too_long();
      stop();
      if (too_large) throw std::runtime_error(page_too_large_message(path_, page(), limits_));
      throw std::runtime_error(reader_stopped_message(path_, page(), "it sent no page text"));
    }
    if (frame) return *frame;
    if (limits_.cancel && limits_.cancel->cancelled()) {
      stop();  // the helper may be deep in a page: it is ended, not waited for
      throw OperationCancelled();
    }
    const auto left = deadline_ - Clock::now();
    if (left <= Clock::duration::zero()) {
      stop();
      throw std::runtime_error(page_time_message(path_, page(), limits_));
    }
    try {
      process_->watch_bounds(progress_);
    } catch (...) {
      stop();
      throw;
    }
    const auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kWatchInterval);
    std::string bytes;
    const bool open = process_->receive(wait, bytes);
    if (!bytes.empty()) {
      parser_.append(bytes);
      continue;
    }
    if (!open) {
      try {
        process_->fail_after_exit(progress_);
      } catch (...) {
        stop();
        throw;
      }
    }
  }
}

void PdfHelperSession::fail(const PdfFrame& frame) {
  stop();
  if (frame.kind == PdfFrameKind::kError) throw std::runtime_error(frame.payload);
  if (frame.kind == PdfFrameKind::kOutOfMemory) {
    throw std::runtime_error(out_of_memory_message(path_, page(), limits_));
  }
  throw std::runtime_error(reader_stopped_message(path_, page(), "it sent no page text"));
}

void PdfHelperSession::send(PdfFrameKind kind, std::string_view payload) {
  if (process_->send(pdf_frame(kind, payload))) return;
  // The helper stopped reading: it ended, and its output says how.
  for (;;) {
    const PdfFrame frame = read_frame();
    if (frame.kind == PdfFrameKind::kError || frame.kind == PdfFrameKind::kOutOfMemory) {
      fail(frame);
    }
  }
}

std::unique_ptr<BoundedPdfReader> open_bounded_pdf(const fs::path& path,
                                                   const PdfReadLimits& limits,
                                                   const PdfTextOcr& ocr) {
  return std::make_unique<ChildPdfReader>(path, limits, ocr);
}

}  // namespace velmora
