// SPDX-License-Identifier: AGPL-3.0-or-later
#ifndef _WIN32
// The PDF is read by the helper velmora-pdftext in a process of its own. The program is
// multi-threaded (the window, the worker, the recognizer's pool), and after fork() only
// async-signal-safe calls are sound in the child, so poppler must not run in a forked copy of
// this process; posix_spawn() starts the helper afresh instead, and the helper sets its own
// resource limits before it opens the file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel_token.h"
#include "common/directories.h"
#include "common/error.h"
#include "common/text.h"
#include "documents/pdf/pdf_bounded_reader.h"
#include "documents/pdf/pdf_read_messages.h"
#include "documents/pdf/pdf_text_frames.h"

extern char** environ;

namespace velmora {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelperName = "velmora-pdftext";
// Error and end frames are short; a page frame may be as long as the page text bound.
constexpr std::size_t kShortPayload = 64 * 1024;
constexpr long long kCancelCheckMs = 50;

// Beside the running program (installed, or the program in the build tree), else, in a development
// run only, the helper the build tree made (test programs live elsewhere in it). An installed
// program never looks into a build tree: one left on the machine may be of another version.
fs::path find_helper(const fs::path& pdf) {
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) candidates.push_back(self.parent_path() / kHelperName);
#ifdef VELMORA_PDFTEXT_BUILD_PATH
  if (!is_packaged_build()) candidates.emplace_back(VELMORA_PDFTEXT_BUILD_PATH);
#endif
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throw std::runtime_error("cannot read '" + path_text(pdf) + "': the PDF reader " + kHelperName +
                           " is missing (it belongs beside the program)");
}

// The environment for the helper. A sanitizer build's helper cannot limit its address space (the
// sanitizer's shadow memory alone exceeds any limit), so its sanitizer bounds its memory instead.
std::vector<std::string> helper_environment([[maybe_unused]] const PdfReadLimits& limits) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
#ifdef VELMORA_SANITIZED
  const std::string rss = "hard_rss_limit_mb=" + std::to_string(limits.memory_bytes >> 20);
  const auto asan = std::find_if(
      env.begin(), env.end(), [](const std::string& e) { return e.starts_with("ASAN_OPTIONS="); });
  if (asan == env.end()) {
    env.push_back("ASAN_OPTIONS=" + rss);
  } else {
    *asan += ":" + rss;
  }
#endif
  return env;
}

class ChildPdfReader final : public BoundedPdfReader {
 public:
  ChildPdfReader(const fs::path& path, const PdfReadLimits& limits, const PdfTextOcr& ocr)
      : path_(path),
        limits_(limits),
        ocr_(ocr),
        parser_(std::max(limits.page_text_bytes, kShortPayload)) {
    spawn(find_helper(path));
    deadline_ = Clock::now() + limits_.page_time;
    const PdfFrame first = read_frame();
    if (first.kind != PdfFrameKind::kPageCount) handle_failure_frame(first);
    page_count_ = std::atoi(first.payload.c_str());
  }

  int page_count() const override { return page_count_; }

  ~ChildPdfReader() override { stop(); }

  std::optional<std::u32string> next_page() override {
    if (done_) return std::nullopt;
    PdfFrame frame = read_frame();
    // While the helper reads by OCR, each page it has read gives the next one its full time.
    while (frame.kind == PdfFrameKind::kKeepAlive) {
      // A page read and held back while earlier ones wait for OCR names itself.
      int page = 0;
      const auto [end, ec] =
          std::from_chars(frame.payload.data(), frame.payload.data() + frame.payload.size(), page);
      if (ec == std::errc() && end == frame.payload.data() + frame.payload.size()) {
        pages_seen_ = std::max(pages_seen_, page);
      }
      deadline_ = Clock::now() + limits_.page_time;
      frame = read_frame();
    }
    last_by_ocr_ = frame.kind == PdfFrameKind::kOcrPage;
    if (frame.kind == PdfFrameKind::kPage || frame.kind == PdfFrameKind::kOcrPage) {
      if (frame.payload.size() > limits_.page_text_bytes) {
        stop();
        throw std::runtime_error(page_too_large_message(path_, page(), limits_));
      }
      ++pages_read_;
      deadline_ = Clock::now() + limits_.page_time;
      return utf8_to_u32(frame.payload);
    }
    if (frame.kind != PdfFrameKind::kEnd) handle_failure_frame(frame);
    done_ = true;
    reap();
    return std::nullopt;
  }

  bool read_by_ocr() const override { return last_by_ocr_; }

 private:
  void spawn(const fs::path& helper) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail_to_start(errno);
    const std::string memory = std::to_string(limits_.memory_bytes);
    const std::string cpu = std::to_string(limits_.cpu_time.count());
    std::vector<std::string> args = {helper.native(), memory, cpu};
    if (ocr_.enabled) {
      const unsigned threads =
          ocr_.threads ? ocr_.threads : std::max(1u, std::thread::hardware_concurrency());
      args.insert(args.end(),
                  {"--ocr", std::to_string(threads), std::to_string(ocr_.cpu_per_page.count()),
                   std::to_string(ocr_.memory_per_thread)});
    }
    args.insert(args.end(), {"--", path_.native()});
    std::vector<std::string> env = helper_environment(limits_);
    // Pages are read by OCR one per thread; Tesseract's own OpenMP threads on top of that only
    // fight over the cores.
    if (ocr_.enabled && std::none_of(env.begin(), env.end(), [](const std::string& e) {
          return e.starts_with("OMP_THREAD_LIMIT=");
        })) {
      env.emplace_back("OMP_THREAD_LIMIT=1");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    // Descriptors this process opened without close-on-exec stay out of the helper, which would
    // otherwise hold them (another pipe's end among them) for as long as it runs.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The helper must die of its processor-time limit and of a closed pipe, whatever this process
    // blocks or ignores.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGXCPU, SIGTERM, SIGINT, SIGHUP, SIGABRT}) {
      sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int code = posix_spawn(&pid_, helper.c_str(), &actions, &attributes,
                                 pointers(args).data(), pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    fd_ = fds[0];
    if (code != 0) {
      pid_ = -1;
      stop();
      fail_to_start(code);
    }
  }

  static std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
  }

  [[noreturn]] void fail_to_start(int code) {
    throw std::runtime_error("cannot read '" + path_text(path_) + "': the PDF reader " +
                             kHelperName + " cannot be started: " + std::strerror(code));
  }

  // The next frame from the helper, waiting no longer than the current page's deadline.
  PdfFrame read_frame() {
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
        stop();  // the helper may be deep in a page: it is killed, not waited for
        throw OperationCancelled();
      }
      const auto left = deadline_ - Clock::now();
      if (left <= Clock::duration::zero()) {
        stop();
        throw std::runtime_error(page_time_message(path_, page(), limits_));
      }
      pollfd ready{fd_, POLLIN, 0};
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      // A run that can be stopped looks at its token often enough for a stop to feel immediate.
      const long long wait_ms = limits_.cancel ? kCancelCheckMs : 60'000;
      const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(ms, wait_ms)));
      if (polled <= 0) continue;  // a timeout or a signal: the deadline is checked again
      char buffer[64 * 1024];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) fail_after_exit();
      parser_.append(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
  }

  [[noreturn]] void handle_failure_frame(const PdfFrame& frame) {
    stop();
    if (frame.kind == PdfFrameKind::kError) throw std::runtime_error(frame.payload);
    if (frame.kind == PdfFrameKind::kOutOfMemory) {
      throw std::runtime_error(out_of_memory_message(path_, page(), limits_));
    }
    throw std::runtime_error(reader_stopped_message(path_, page(), "it sent no page text"));
  }

  // The helper closed its output without an end: it was killed by a limit or crashed.
  [[noreturn]] void fail_after_exit() {
    int status = 0;
    rusage usage{};
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    stop();
    const long cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec;
    const bool signalled = WIFSIGNALED(status);
    if (signalled && (WTERMSIG(status) == SIGXCPU ||
                      (WTERMSIG(status) == SIGKILL && cpu_seconds >= limits_.cpu_time.count()))) {
      throw std::runtime_error(cpu_time_message(path_, limits_));
    }
    // poppler aborts when an allocation fails; a reader that ends near its memory bound ran out.
    const auto peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    if (peak >= limits_.memory_bytes / 2) {
      throw std::runtime_error(out_of_memory_message(path_, page(), limits_));
    }
    throw std::runtime_error(reader_stopped_message(
        path_, page(),
        signalled ? std::string("signal ") + std::to_string(WTERMSIG(status)) + ", " +
                        strsignal(WTERMSIG(status))
                  : "exit status " + std::to_string(WEXITSTATUS(status))));
  }

  // Waits for a helper that has said all it will say.
  void reap() {
    if (pid_ > 0) {
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
    stop();
  }

  // Ends the helper, if it still runs, and releases the pipe.
  void stop() noexcept {
    done_ = true;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  int page() const { return std::max(pages_read_, pages_seen_) + 1; }

  fs::path path_;
  PdfReadLimits limits_;
  PdfTextOcr ocr_;
  PdfFrameParser parser_;
  pid_t pid_ = -1;
  int fd_ = -1;
  int pages_read_ = 0;
  int page_count_ = 0;
  int pages_seen_ = 0;  // read by the helper, some held back for OCR
  bool done_ = false;
  bool last_by_ocr_ = false;
  Clock::time_point deadline_;
};

}  // namespace

std::unique_ptr<BoundedPdfReader> open_bounded_pdf(const fs::path& path,
                                                   const PdfReadLimits& limits,
                                                   const PdfTextOcr& ocr) {
  return std::make_unique<ChildPdfReader>(path, limits, ocr);
}

}  // namespace velmora
#endif
