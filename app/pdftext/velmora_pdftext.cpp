// velmora-pdftext: reads the text of one PDF for the program, in a process of its own, so that a
// hostile or damaged file can exhaust or crash only this process. Run by open_bounded_pdf:
//
//   velmora-pdftext MEMORY_BYTES CPU_SECONDS -- FILE
//
// It limits its own memory and processor time before it opens FILE, then writes the page count,
// each page's text and an end on its standard output as frames (see pdf_text_frames.h).
#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>

#include <csignal>
#endif

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "common/text.h"
#include "documents/pdf/pdf_text_extractor.h"
#include "documents/pdf/pdf_text_frames.h"

namespace {

using velmora::PdfFrameKind;

void send(PdfFrameKind kind, std::string_view payload) {
  const std::string frame = velmora::pdf_frame(kind, payload);
  std::string_view rest = frame;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(1);  // the program is gone or stopped listening
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool parse(std::string_view text, unsigned long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0;
}

void set_limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  if (::setrlimit(resource, &limit) != 0) {
    std::perror("velmora-pdftext: setrlimit");
    _exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long memory = 0;
  unsigned long long cpu = 0;
  if (argc != 5 || !parse(argv[1], memory) || !parse(argv[2], cpu) ||
      std::string_view(argv[3]) != "--") {
    std::fputs("usage: velmora-pdftext MEMORY_BYTES CPU_SECONDS -- FILE\n", stderr);
    return 2;
  }
#ifdef __linux__
  // A program that ends in the middle of a document (its window closed) takes its reader along,
  // rather than leave a stalled reader running to its processor-time limit. The signal follows
  // the thread that started the helper, which waits for it to end.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  // The processor-time limit sends SIGXCPU, and SIGKILL a second later should that be caught.
  set_limit(RLIMIT_CPU, cpu, cpu + 1);
  // A reader killed at its memory limit must not leave a core file of that size behind.
  set_limit(RLIMIT_CORE, 0, 0);
#ifndef VELMORA_SANITIZED
  // A sanitizer's shadow memory exceeds any address-space limit; there the program passes the
  // sanitizer a memory bound instead.
  set_limit(RLIMIT_AS, memory, memory);
#endif
  try {
    const velmora::PdfTextExtractor pdf(argv[4]);
    send(PdfFrameKind::kPageCount, std::to_string(pdf.page_count()));
    for (int page = 0; page < pdf.page_count(); ++page) {
      send(PdfFrameKind::kPage, velmora::u32_to_utf8(pdf.page_text(page)));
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
