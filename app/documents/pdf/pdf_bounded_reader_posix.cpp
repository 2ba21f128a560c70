// SPDX-License-Identifier: AGPL-3.0-or-later
#ifndef _WIN32
// The PDF is read (and redacted) by the helper velmora-pdftext in a process of its own. The program
// is multi-threaded (the window, the worker, the recognizer's pool), and after fork() only
// async-signal-safe calls are sound in the child, so poppler and MuPDF must not run in a forked
// copy of this process; posix_spawn() starts the helper afresh instead, and the helper sets its own
// resource limits before it opens the file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

#include "common/directories.h"
#include "common/error.h"
#include "common/text.h"
#include "documents/pdf/pdf_helper_process.h"
#include "documents/pdf/pdf_read_messages.h"

extern char** environ;

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr const char* kHelperName = "velmora-pdftext";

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

class PosixHelper final : public PdfHelperProcess {
 public:
  PosixHelper(const fs::path& path, PdfHelperTask task, const PdfReadLimits& limits,
              const PdfTextOcr& ocr)
      : path_(path), limits_(limits), ocr_(ocr) {
    spawn(find_helper(path), task);
  }

  ~PosixHelper() override { stop(); }

  bool receive(std::chrono::milliseconds wait, std::string& bytes) override {
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
    if (polled <= 0) return true;  // a timeout or a signal: the caller looks at the time again
    char buffer[64 * 1024];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) return false;
    bytes.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  bool send(std::string_view bytes) override {
    while (!bytes.empty()) {
      // A socket, so that a helper that is gone fails the write instead of raising SIGPIPE here.
      const ssize_t n = ::send(input_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // The helper closed its output without an end: it was killed by a limit or crashed.
  [[noreturn]] void fail_after_exit(const PdfHelperProgress& progress) override {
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
    // poppler and MuPDF abort when an allocation fails; a reader that ends near its memory bound
    // ran out.
    const auto peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    if (peak >= limits_.memory_bytes / 2) {
      throw std::runtime_error(out_of_memory_message(path_, progress.page, limits_));
    }
    throw std::runtime_error(reader_stopped_message(
        path_, progress.page,
        signalled ? std::string("signal ") + std::to_string(WTERMSIG(status)) + ", " +
                        strsignal(WTERMSIG(status))
                  : "exit status " + std::to_string(WEXITSTATUS(status))));
  }

  // Waits for a helper that has said all it will say.
  void finish() noexcept override {
    if (pid_ > 0) {
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
    stop();
  }

  // Ends the helper, if it still runs, and releases the pipes.
  void stop() noexcept override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    for (int* fd : {&fd_, &input_}) {
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    }
  }

 private:
  void spawn(const fs::path& helper, PdfHelperTask task) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail_to_start(errno);
    fd_ = fds[0];
    int input[2] = {-1, -1};
    if (task == PdfHelperTask::kRedact &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
      const int error = errno;
      ::close(fds[1]);
      stop();
      fail_to_start(error);
    }
    input_ = input[0];
    const std::string memory = std::to_string(limits_.memory_bytes);
    const std::string cpu = std::to_string(limits_.cpu_time.count());
    std::vector<std::string> args = {helper.native(), memory, cpu};
    if (task == PdfHelperTask::kRedact) args.emplace_back("--redact");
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
    if (input[1] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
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
    if (input[1] >= 0) ::close(input[1]);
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

  fs::path path_;
  PdfReadLimits limits_;
  PdfTextOcr ocr_;
  pid_t pid_ = -1;
  int fd_ = -1;     // the helper's output
  int input_ = -1;  // the helper's input, when it redacts
};

}  // namespace

std::unique_ptr<PdfHelperProcess> start_pdf_helper(const fs::path& path, PdfHelperTask task,
                                                   const PdfReadLimits& limits,
                                                   const PdfTextOcr& ocr) {
  return std::make_unique<PosixHelper>(path, task, limits, ocr);
}

}  // namespace velmora
#endif
