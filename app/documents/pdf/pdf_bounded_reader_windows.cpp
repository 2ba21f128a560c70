// SPDX-License-Identifier: AGPL-3.0-or-later
#ifdef _WIN32
// The PDF is read by the helper velmora-pdftext.exe in a process of its own, inside a job object
// that holds its memory and processor time and ends it when this process ends (the job's last
// handle closes with it). The pipe is read on a thread of its own, so that the page's wall-clock
// deadline and a cancelled run are seen while the helper is silent. The same bounds are also
// watched from here, from the helper's own counters: a system whose job objects do not enforce
// every limit (wine keeps only the kill on close) still ends a reader that runs away; there the
// helper also ends itself at its processor-time bound.
#include <windows.h>
// windows.h first
#include <psapi.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/text.h"
#include "documents/pdf/pdf_helper_process.h"
#include "documents/pdf/pdf_read_messages.h"

namespace velmora {
namespace fs = std::filesystem;
namespace {

constexpr const wchar_t* kHelperFile = L"velmora-pdftext.exe";
constexpr const char* kHelperName = "velmora-pdftext";
// The exit code this process gives the helper when it ends it.
constexpr UINT kStoppedHere = 0xE0DE;

std::string windows_error(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) {
    message.pop_back();
  }
  return path_text(fs::path(message));
}

fs::path module_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Beside the running program (installed, or the program in the build tree), else the helper the
// build tree made (test programs live elsewhere in it).
fs::path find_helper(const fs::path& pdf) {
  std::vector<fs::path> candidates;
  if (const fs::path folder = module_folder(); !folder.empty()) {
    candidates.push_back(folder / kHelperFile);
  }
#ifdef VELMORA_PDFTEXT_BUILD_PATH
  candidates.emplace_back(VELMORA_PDFTEXT_BUILD_PATH);
#endif
  std::error_code ec;
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  throw std::runtime_error("cannot read '" + path_text(pdf) + "': the PDF reader " + kHelperName +
                           " is missing (it belongs beside the program)");
}

// One argument of a command line, quoted as CommandLineToArgvW reads it back.
void append_argument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::uint64_t seconds_of(const FILETIME& time) {
  const ULARGE_INTEGER value{{time.dwLowDateTime, time.dwHighDateTime}};
  return value.QuadPart / 10'000'000;
}

class WindowsHelper final : public PdfHelperProcess {
 public:
  WindowsHelper(const fs::path& path, PdfHelperTask task, const PdfReadLimits& limits,
                const PdfTextOcr& ocr)
      : path_(path), limits_(limits), ocr_(ocr) {
    spawn(find_helper(path), task);
  }

  ~WindowsHelper() override { stop(); }

  bool receive(std::chrono::milliseconds wait, std::string& bytes) override {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, wait, [this] { return !received_.empty() || pipe_closed_; });
    bytes.append(received_);
    received_.clear();
    return !pipe_closed_ || !bytes.empty();
  }

  bool send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      DWORD n = 0;
      if (!input_ || !::WriteFile(input_, bytes.data(), chunk, &n, nullptr) || n == 0) {
        return false;
      }
      bytes.remove_prefix(n);
    }
    return true;
  }

  void finish() noexcept override {
    if (process_) ::WaitForSingleObject(process_, 5000);
    stop();
  }

  // The helper's bounds: the document's processor time, and its memory (with room for OCR's
  // threads when it reads by OCR).
  std::uint64_t memory_bound() const {
    std::uint64_t memory = limits_.memory_bytes;
    if (ocr_.enabled) memory += ocr_threads() * ocr_.memory_per_thread;
    return memory;
  }
  std::uint64_t cpu_bound(int page_count) const {
    // Each page read by OCR adds its own time; the pages to read are known only to the helper,
    // so the document's page count stands for them.
    std::uint64_t cpu = static_cast<std::uint64_t>(limits_.cpu_time.count());
    if (ocr_.enabled) {
      cpu += static_cast<std::uint64_t>(std::max(page_count, 1)) * ocr_.cpu_per_page.count();
    }
    return cpu;
  }
  unsigned ocr_threads() const {
    return ocr_.threads ? ocr_.threads : std::max(1u, std::thread::hardware_concurrency());
  }

  void set_job_limits() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
        JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME;
    info.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
        static_cast<LONGLONG>(cpu_bound(0)) * 10'000'000;
    info.ProcessMemoryLimit = static_cast<SIZE_T>(memory_bound());
    if (!::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &info, sizeof info)) {
      // Without its limits the job still ends the helper with this process; the bounds are
      // watched from here as well.
      info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &info, sizeof info)) {
        fail_to_start(::GetLastError());
      }
    }
  }

  void spawn(const fs::path& helper, PdfHelperTask task) {
    job_ = ::CreateJobObjectW(nullptr, nullptr);
    if (!job_) fail_to_start(::GetLastError());
    set_job_limits();

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end_, &write_end, &inherit, 0)) fail_to_start(::GetLastError());
    ::SetHandleInformation(read_end_, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    // A helper that redacts reads the masked texts' spans from its input.
    HANDLE read_input = nullptr;
    if (task == PdfHelperTask::kRedact) {
      if (!::CreatePipe(&read_input, &input_, &inherit, 0)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(write_end);
        if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
        stop();
        fail_to_start(error);
      }
      ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    }

    std::wstring line;
    append_argument(line, helper.wstring());
    append_argument(line, std::to_wstring(limits_.memory_bytes));
    append_argument(line, std::to_wstring(limits_.cpu_time.count()));
    if (task == PdfHelperTask::kRedact) append_argument(line, L"--redact");
    if (ocr_.enabled) {
      append_argument(line, L"--ocr");
      append_argument(line, std::to_wstring(ocr_threads()));
      append_argument(line, std::to_wstring(ocr_.cpu_per_page.count()));
      append_argument(line, std::to_wstring(ocr_.memory_per_thread));
    }
    append_argument(line, L"--");
    append_argument(line, path_.wstring());

    // Only the pipe and NUL are handed to the helper, not every inheritable handle of this
    // process (another reader's pipe among them).
    HANDLE handles[3] = {write_end};
    DWORD handle_count = 1;
    if (nul != INVALID_HANDLE_VALUE) handles[handle_count++] = nul;
    if (read_input) handles[handle_count++] = read_input;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    const bool have_list =
        ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                    handle_count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = read_input ? read_input : nul;
    startup.StartupInfo.hStdOutput = write_end;
    startup.StartupInfo.hStdError = nul;
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (have_list) {
      flags |= EXTENDED_STARTUPINFO_PRESENT;
      startup.lpAttributeList = list;
    }
    // Pages are read by OCR one per thread; Tesseract's own OpenMP threads on top of that only
    // fight over the cores.
    if (ocr_.enabled && ::GetEnvironmentVariableW(L"OMP_THREAD_LIMIT", nullptr, 0) == 0) {
      ::SetEnvironmentVariableW(L"OMP_THREAD_LIMIT", L"1");
    }
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(helper.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          flags, nullptr, nullptr, &startup.StartupInfo, &process);
    const DWORD error = ::GetLastError();
    if (have_list) ::DeleteProcThreadAttributeList(list);
    ::CloseHandle(write_end);  // the helper's copy is the only one left: its end is the pipe's
    if (read_input) ::CloseHandle(read_input);
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    if (!started) {
      stop();
      fail_to_start(error);
    }
    process_ = process.hProcess;
    // In the job before it runs a single instruction.
    if (!::AssignProcessToJobObject(job_, process_)) {
      const DWORD assign_error = ::GetLastError();
      ::TerminateProcess(process_, kStoppedHere);
      ::CloseHandle(process.hThread);
      stop();
      fail_to_start(assign_error);
    }
    ::ResumeThread(process.hThread);
    ::CloseHandle(process.hThread);
    pipe_thread_ = std::thread([this] { read_pipe(); });
  }

  // On its own thread: the helper's output into `received_`, until the pipe closes.
  void read_pipe() {
    char buffer[64 * 1024];
    for (;;) {
      DWORD got = 0;
      const BOOL ok = ::ReadFile(read_end_, buffer, sizeof buffer, &got, nullptr);
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!ok || got == 0) {
        pipe_closed_ = true;
        arrived_.notify_all();
        return;
      }
      received_.append(buffer, got);
      arrived_.notify_all();
    }
  }

  [[noreturn]] void fail_to_start(DWORD code) {
    throw std::runtime_error("cannot read '" + path_text(path_) + "': the PDF reader " +
                             kHelperName + " cannot be started: " + windows_error(code));
  }

  // Ends a helper past its memory or processor-time bound, as its job would.
  void watch_bounds(const PdfHelperProgress& progress) override {
    if (!process_) return;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (::GetProcessMemoryInfo(process_, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                               sizeof memory)) {
      const std::uint64_t used =
          std::max<std::uint64_t>(memory.PrivateUsage, memory.WorkingSetSize);
      if (used > memory_bound()) {
        stop();
        throw std::runtime_error(out_of_memory_message(path_, progress.page, limits_));
      }
    }
    if (cpu_seconds() >= cpu_bound(progress.page_count)) {
      stop();
      throw std::runtime_error(cpu_time_message(path_, limits_));
    }
  }

  std::uint64_t cpu_seconds() const {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process_, &created, &exited, &kernel, &user)) return 0;
    return seconds_of(kernel) + seconds_of(user);
  }

  // The helper closed its output without an end: its job ended it at a limit, or it crashed.
  [[noreturn]] void fail_after_exit(const PdfHelperProgress& progress) override {
    ::WaitForSingleObject(process_, 5000);
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    const std::uint64_t cpu = cpu_seconds();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    const bool have_peak = ::QueryInformationJobObject(job_, JobObjectExtendedLimitInformation,
                                                       &info, sizeof info, nullptr);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    std::uint64_t peak = have_peak ? info.PeakProcessMemoryUsed : 0;
    if (::GetProcessMemoryInfo(process_, &memory, sizeof memory)) {
      peak = std::max<std::uint64_t>(peak,
                                     std::max(memory.PeakPagefileUsage, memory.PeakWorkingSetSize));
    }
    stop();
    if (code == ERROR_NOT_ENOUGH_QUOTA || cpu >= cpu_bound(progress.page_count))
      throw std::runtime_error(cpu_time_message(path_, limits_));
    // poppler aborts when an allocation fails; a reader that ends near its memory bound ran out.
    if (peak >= memory_bound() / 2) {
      throw std::runtime_error(out_of_memory_message(path_, progress.page, limits_));
    }
    char hex[16];
    const auto [end, ec] = std::to_chars(hex, hex + sizeof hex, code, 16);
    (void)ec;
    throw std::runtime_error(
        reader_stopped_message(path_, progress.page, "exit code 0x" + std::string(hex, end)));
  }

  // Ends the helper, if it still runs, and releases the pipe, the process and the job.
  void stop() noexcept override {
    if (input_) {
      ::CloseHandle(input_);
      input_ = nullptr;
    }
    if (process_) {
      ::TerminateProcess(process_, kStoppedHere);
      ::WaitForSingleObject(process_, 5000);
    }
    if (job_) {
      ::CloseHandle(job_);  // ends whatever still runs in it
      job_ = nullptr;
    }
    // With the helper gone the pipe has no writer left, so its reading thread returns.
    if (pipe_thread_.joinable()) {
      pipe_thread_.join();
    }
    if (read_end_) {
      ::CloseHandle(read_end_);
      read_end_ = nullptr;
    }
    if (process_) {
      ::CloseHandle(process_);
      process_ = nullptr;
    }
  }

  fs::path path_;
  PdfReadLimits limits_;
  PdfTextOcr ocr_;
  HANDLE job_ = nullptr;
  HANDLE input_ = nullptr;  // the helper's input, when it redacts
  HANDLE process_ = nullptr;
  HANDLE read_end_ = nullptr;
  std::thread pipe_thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string received_;      // guarded by mutex_
  bool pipe_closed_ = false;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<PdfHelperProcess> start_pdf_helper(const fs::path& path, PdfHelperTask task,
                                                   const PdfReadLimits& limits,
                                                   const PdfTextOcr& ocr) {
  return std::make_unique<WindowsHelper>(path, task, limits, ocr);
}

}  // namespace velmora
#endif
