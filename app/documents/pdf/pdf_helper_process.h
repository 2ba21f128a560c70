// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/pdf/pdf_text_frames.h"

namespace velmora {

// What the helper velmora-pdftext is started for.
enum class PdfHelperTask {
  kReadText,  // every page's text (poppler)
  kRedact,    // the redacted file (MuPDF), its texts masked by this process
};

// Where a helper has got to, for the failure messages and the bounds that depend on it.
struct PdfHelperProgress {
  int page = 1;        // the page being read, from 1
  int page_count = 0;  // 0 until known
};

// A running helper, as the platform starts and bounds it (posix_spawn and resource limits; a job
// object on Windows). Owned by one thread.
class PdfHelperProcess {
 public:
  virtual ~PdfHelperProcess() = default;
  // Waits at most `wait` for the helper's output and appends what came to `bytes`. False once
  // the helper has closed its output.
  virtual bool receive(std::chrono::milliseconds wait, std::string& bytes) = 0;
  // Writes `bytes` to the helper's input. False when the helper no longer reads it.
  virtual bool send(std::string_view bytes) = 0;
  // Throws the bound's message when the helper is past a bound that this process watches.
  virtual void watch_bounds(const PdfHelperProgress&) {}
  // For a helper that closed its output without an end: throws what ended it (a bound, a crash).
  [[noreturn]] virtual void fail_after_exit(const PdfHelperProgress& progress) = 0;
  // Waits for a helper that has said all it will say, and releases it.
  virtual void finish() noexcept = 0;
  // Ends the helper at once, if it still runs, and releases it.
  virtual void stop() noexcept = 0;
};

// Starts the helper for `task` on the PDF at `path` within `limits` (with `ocr`). Throws
// std::runtime_error naming the file when the helper is missing or cannot be started.
std::unique_ptr<PdfHelperProcess> start_pdf_helper(const std::filesystem::path& path,
                                                   PdfHelperTask task, const PdfReadLimits& limits,
                                                   const PdfTextOcr& ocr);

// The frames of one helper, each awaited no longer than the current page's deadline, with the
// file's messages for every way the helper can fail.
class PdfHelperSession {
 public:
  // Starts the helper and reads its page count. Throws as read_frame does.
  PdfHelperSession(const std::filesystem::path& path, PdfHelperTask task,
                   const PdfReadLimits& limits, const PdfTextOcr& ocr);
  ~PdfHelperSession();
  PdfHelperSession(const PdfHelperSession&) = delete;
  PdfHelperSession& operator=(const PdfHelperSession&) = delete;

  // The next frame. Throws std::runtime_error with the file's message when the page's time is up,
  // a bound is hit, the helper stops or sends no frame, and OperationCancelled when the run is
  // cancelled; the helper is ended then, at once.
  PdfFrame read_frame();
  // Throws the failure that `frame` (an error, out of memory or an unexpected kind) stands for.
  [[noreturn]] void fail(const PdfFrame& frame);
  // Sends a frame to the helper's input; throws as read_frame does when the helper is gone.
  void send(PdfFrameKind kind, std::string_view payload);
  // Gives the current page its full time again.
  void restart_clock();
  // Waits for the helper after its end frame.
  void finish() noexcept;
  // Ends the helper at once.
  void stop() noexcept;

  int page_count() const { return progress_.page_count; }
  int page() const { return progress_.page; }
  void set_page(int page) { progress_.page = page; }
  const std::filesystem::path& path() const { return path_; }
  const PdfReadLimits& limits() const { return limits_; }

 private:
  std::filesystem::path path_;
  PdfReadLimits limits_;
  PdfFrameParser parser_;
  std::unique_ptr<PdfHelperProcess> process_;
  PdfHelperProgress progress_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace velmora
