// SPDX-License-Identifier: AGPL-3.0-or-later
// velmora-pdftext: reads the text of one PDF for the program, in a process of its own, so that a
// hostile or damaged file can exhaust or crash only this process. Run by open_bounded_pdf:
//
//   velmora-pdftext MEMORY_BYTES CPU_SECONDS [--redact]
//                   [--ocr THREADS CPU_PER_PAGE MEMORY_PER_THREAD] -- FILE
//
// It limits its own memory and processor time before it opens FILE (on Windows the program puts it
// in a job object with those limits instead), then writes the page count,
// each page's text and an end on its standard output as frames (see pdf_text_frames.h). With
// --ocr it reads the pages without text by OCR on THREADS threads once it has read the others;
// each such page adds CPU_PER_PAGE seconds to its processor time, each thread MEMORY_PER_THREAD
// bytes to its memory. With --redact it writes the redacted file instead, asking the program on
// its standard input for the masked form of every text; the program alone writes to the disk.
#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <shellapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>

#include <csignal>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.h"
#include "documents/pdf/pdf_ocr.h"
#include "documents/pdf/pdf_redaction_engine.h"
#include "documents/pdf/pdf_text_extractor.h"
#include "documents/pdf/pdf_text_frames.h"
#include "documents/pdf/pdf_text_layer.h"

namespace {

using velmora::PdfFrameKind;

std::mutex g_send;

void send(PdfFrameKind kind, std::string_view payload) {
  const std::lock_guard<std::mutex> lock(g_send);
  const std::string frame = velmora::pdf_frame(kind, payload);
  std::string_view rest = frame;
  while (!rest.empty()) {
#ifdef _WIN32
    // The pipe's handle itself: the C runtime's text mode would turn "\n" into "\r\n".
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
    DWORD n = 0;
    if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), rest.data(), chunk, &n, nullptr) ||
        n == 0) {
      ::ExitProcess(1);  // the program is gone or stopped listening
    }
#else
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(1);  // the program is gone or stopped listening
#endif
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct Ocr {
  unsigned long long threads = 0;
  unsigned long long cpu_per_page = 0;
  unsigned long long memory_per_thread = 0;
};

bool parse(std::string_view text, unsigned long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

#ifdef _WIN32
// The job object the program started this process in holds its memory and processor time. Where
// the job does not enforce the processor time (wine), this process ends itself at its bound, as
// the job would, with the exit code the program reads as that bound.
using rlim_t = unsigned long long;
std::atomic<unsigned long long> g_cpu_seconds{0};

void watch_cpu_time() {
  std::thread([] {
    for (;;) {
      ::Sleep(250);
      FILETIME created, exited, kernel, user;
      if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) continue;
      const ULARGE_INTEGER k{{kernel.dwLowDateTime, kernel.dwHighDateTime}};
      const ULARGE_INTEGER u{{user.dwLowDateTime, user.dwHighDateTime}};
      if ((k.QuadPart + u.QuadPart) / 10'000'000 >= g_cpu_seconds.load()) {
        ::ExitProcess(ERROR_NOT_ENOUGH_QUOTA);
      }
    }
  }).detach();
}
#else
void set_limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  if (::setrlimit(resource, &limit) != 0) {
    std::perror("velmora-pdftext: setrlimit");
    _exit(2);
  }
}
#endif

// What OCR of `pages` pages needs is known now: the soft limits grow by it, the hard ones come
// down to it.
void raise_limits_for_ocr(std::size_t pages, const Ocr& ocr, [[maybe_unused]] rlim_t cpu,
                          [[maybe_unused]] rlim_t memory) {
#ifdef _WIN32
  g_cpu_seconds += static_cast<unsigned long long>(pages) * ocr.cpu_per_page;
#else
  const rlim_t total = cpu + static_cast<rlim_t>(pages) * ocr.cpu_per_page;
  set_limit(RLIMIT_CPU, total, total + 1);
#ifndef VELMORA_SANITIZED
  const rlim_t more = memory + ocr.threads * ocr.memory_per_thread;
  set_limit(RLIMIT_AS, more, more);
#endif
#endif
}

// Sends every page's text. Pages without text are read by OCR, and so are those whose text layer
// lies over a scan (see text_layer_needs_check): they get what OCR read when it read clearly more
// (see text_layer_misses_text). From the first page for OCR on, the pages wait (a keep-alive
// frame with the page's number says each one was read) until OCR has read those pages, so that
// the pages come in order.
void send_pages(const velmora::PdfTextExtractor& pdf, const std::filesystem::path& file,
                const Ocr& ocr, rlim_t cpu, rlim_t memory) {
  velmora::PdfPageSurveyor surveyor(file);
  std::vector<std::string> waiting;  // from the first page for OCR on
  std::vector<int> to_read;
  std::map<int, velmora::PageTextSurvey> layers;  // pages with text that OCR checks
  int first_waiting = 0;
  for (int page = 0; page < pdf.page_count(); ++page) {
    std::string text = velmora::u32_to_utf8(pdf.page_text(page));
    bool read_by_ocr = text.empty();
    if (!read_by_ocr) {
      const std::optional<velmora::PageTextSurvey> survey = surveyor.survey(page + 1);
      if (survey && velmora::text_layer_needs_check(*survey)) {
        layers[page + 1] = *survey;
        read_by_ocr = true;
      }
    }
    if (read_by_ocr && to_read.empty()) first_waiting = page;
    if (read_by_ocr) to_read.push_back(page + 1);
    if (to_read.empty()) {
      send(PdfFrameKind::kPage, text);
    } else {
      waiting.push_back(std::move(text));
      send(PdfFrameKind::kKeepAlive, std::to_string(page + 1));
    }
  }
  if (to_read.empty()) return;
  raise_limits_for_ocr(to_read.size(), ocr, cpu, memory);
  const std::vector<velmora::OcrPageResult> results =
      velmora::ocr_pdf_pages(file, to_read, static_cast<unsigned>(ocr.threads),
                             [](int) { send(PdfFrameKind::kKeepAlive, ""); });
  std::vector<std::optional<std::string>> read(waiting.size());
  for (const velmora::OcrPageResult& result : results) {
    if (!result.text || result.text->text.empty()) continue;
    const auto layer = layers.find(result.page);
    if (layer != layers.end() &&
        !velmora::text_layer_misses_text(layer->second, result.text->text)) {
      continue;  // the layer holds what the scan shows
    }
    read[static_cast<std::size_t>(result.page - 1 - first_waiting)] =
        velmora::u32_to_utf8(result.text->text);
  }
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (read[i]) {
      send(PdfFrameKind::kOcrPage, *read[i]);
    } else {
      send(PdfFrameKind::kPage, waiting[i]);
    }
  }
}

// The program's answers on the standard input.
velmora::PdfFrame receive() {
  static velmora::PdfFrameParser parser(std::size_t{1} << 30);
  for (;;) {
    if (std::optional<velmora::PdfFrame> frame = parser.next()) return std::move(*frame);
    char buffer[64 * 1024];
#ifdef _WIN32
    DWORD got = 0;
    if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) ||
        got == 0) {
      ::ExitProcess(1);  // the program is gone
    }
#else
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) _exit(1);  // the program is gone
#endif
    parser.append(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
}

// Asks the program to mask `text`, sent in a frame of `kind` after `prefix`.
velmora::MaskedText ask_mask(PdfFrameKind kind, const std::string& prefix,
                             std::u32string_view text) {
  send(kind, prefix + velmora::u32_to_utf8(text));
  const velmora::PdfFrame reply = receive();
  if (reply.kind != PdfFrameKind::kSpans) throw std::runtime_error("malformed answer");
  std::vector<velmora::MaskSpan> spans = velmora::decode_spans(reply.payload);
  std::u32string masked = velmora::apply_spans(text, spans);
  return {std::move(masked), std::move(spans)};
}

void redact(const std::filesystem::path& file, const std::optional<Ocr>& ocr, rlim_t cpu,
            rlim_t memory) {
  velmora::PdfRedactionHooks hooks;
  hooks.page_mask = [](int page, std::u32string_view text) {
    return ask_mask(PdfFrameKind::kMaskPage, std::to_string(page) + '\n', text);
  };
  hooks.text_mask = [](std::u32string_view text) {
    return ask_mask(PdfFrameKind::kMaskText, "", text);
  };
  hooks.opened = [](int pages) { send(PdfFrameKind::kPageCount, std::to_string(pages)); };
  hooks.page_read = [](int page) { send(PdfFrameKind::kKeepAlive, std::to_string(page)); };
  hooks.ocr_done = [](int) { send(PdfFrameKind::kKeepAlive, ""); };
  if (ocr) {
    hooks.ocr = true;
    hooks.ocr_threads = static_cast<unsigned>(ocr->threads);
    hooks.before_ocr = [&](std::size_t pages) { raise_limits_for_ocr(pages, *ocr, cpu, memory); };
  }
  // In pieces the program takes whatever its page text bound (an image stream may be larger).
  hooks.write = [](const char* data, std::size_t size) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (std::size_t at = 0; at < size; at += kPiece) {
      send(PdfFrameKind::kOutput, std::string_view(data + at, std::min(kPiece, size - at)));
    }
  };
  const velmora::PdfRedactionReport report = velmora::redact_pdf_document(file, hooks);
  send(PdfFrameKind::kReport, velmora::encode_report(report));
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long memory = 0;
  unsigned long long cpu = 0;
  std::optional<Ocr> ocr;
  int rest = 3;
  const bool redacting = argc > rest && std::string_view(argv[rest]) == "--redact";
  if (redacting) ++rest;
  if (argc >= rest + 4 && std::string_view(argv[rest]) == "--ocr") {
    ocr.emplace();
    if (!parse(argv[rest + 1], ocr->threads) || !parse(argv[rest + 2], ocr->cpu_per_page) ||
        !parse(argv[rest + 3], ocr->memory_per_thread)) {
      ocr.reset();
      rest = argc;
    } else {
      rest += 4;
    }
  }
  if (argc != rest + 2 || !parse(argv[1], memory) || !parse(argv[2], cpu) ||
      std::string_view(argv[rest]) != "--") {
    std::fputs(
        "usage: velmora-pdftext MEMORY_BYTES CPU_SECONDS [--redact] "
        "[--ocr THREADS CPU_PER_PAGE MEMORY_PER_THREAD] -- FILE\n",
        stderr);
    return 2;
  }
#ifdef _WIN32
  // The file's name as given, in UTF-16: the ANSI code page cannot hold every name.
  std::filesystem::path file;
  {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide || count != argc) {
      std::fputs("velmora-pdftext: cannot read the command line\n", stderr);
      return 2;
    }
    file = wide[rest + 1];
    ::LocalFree(wide);
  }
  // A crash ends the process, without a dialog waiting for a person.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#else
  const std::filesystem::path file = argv[rest + 1];
#endif
#ifdef _WIN32
  g_cpu_seconds = cpu;
  watch_cpu_time();
#endif
#ifdef __linux__
  // A program that ends in the middle of a document (its window closed) takes its reader along,
  // rather than leave a stalled reader running to its processor-time limit. The signal follows
  // the thread that started the helper, which waits for it to end.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  // The processor-time limit sends SIGXCPU, and SIGKILL a second later should that be caught.
  // With OCR the hard limit waits until the pages to read are known.
#ifndef _WIN32
  rlimit inherited{};
  ::getrlimit(RLIMIT_CPU, &inherited);
  set_limit(RLIMIT_CPU, cpu, ocr ? inherited.rlim_max : cpu + 1);
  // A reader killed at its memory limit must not leave a core file of that size behind.
  set_limit(RLIMIT_CORE, 0, 0);
#ifndef VELMORA_SANITIZED
  // A sanitizer's shadow memory exceeds any address-space limit; there the program passes the
  // sanitizer a memory bound instead.
  // With OCR the hard limit leaves room for the OCR threads, which get it once they start.
  set_limit(RLIMIT_AS, memory, ocr ? memory + ocr->threads * ocr->memory_per_thread : memory);
#endif
#endif
  try {
    if (redacting) {
      redact(file, ocr, static_cast<rlim_t>(cpu), static_cast<rlim_t>(memory));
      send(PdfFrameKind::kEnd, "");
      return 0;
    }
    const velmora::PdfTextExtractor pdf(file);
    send(PdfFrameKind::kPageCount, std::to_string(pdf.page_count()));
    if (ocr) {
      send_pages(pdf, file, *ocr, static_cast<rlim_t>(cpu), static_cast<rlim_t>(memory));
    } else {
      for (int page = 0; page < pdf.page_count(); ++page) {
        send(PdfFrameKind::kPage, velmora::u32_to_utf8(pdf.page_text(page)));
      }
    }
    send(PdfFrameKind::kEnd, "");
    return 0;
  } catch (const std::bad_alloc&) {
    send(PdfFrameKind::kOutOfMemory, "");
  } catch (const std::exception& e) {
    send(PdfFrameKind::kError, e.what());
  }
  return 1;
}
