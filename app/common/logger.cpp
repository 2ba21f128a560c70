// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/logger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/directories.h"
#include "common/error.h"

#ifdef _WIN32
#include <cwchar>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora {
namespace fs = std::filesystem;
namespace {

// Nested causes deeper than this are not followed: a report has to end even for a cyclic chain.
constexpr int kMaxCauses = 8;

std::string system_message(int error_number) {
  return std::generic_category().message(error_number);
}

std::string local_time(std::chrono::system_clock::time_point time) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &seconds);
#else
  localtime_r(&seconds, &parts);
#endif
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
  return std::string(buffer, n);
}

// Source positions are absolute paths of the build machine; inside the tree the relative path is
// both shorter and the same on every machine.
std::string source_file(const char* file) {
  std::string_view path(file);
#ifdef VELMORA_SOURCE_ROOT
  constexpr std::string_view root = VELMORA_SOURCE_ROOT;
  if (path.size() > root.size() && path.substr(0, root.size()) == root &&
      (path[root.size()] == '/' || path[root.size()] == '\\')) {
    path.remove_prefix(root.size() + 1);
  }
#endif
  return std::string(path);
}

struct FailureFacts {
  std::string kind;
  std::string message;
  bool has_raise_site = false;
  std::source_location where;
  std::vector<void*> raise_chain;
  std::exception_ptr cause;
};

FailureFacts facts_of(const std::exception_ptr& failure) {
  FailureFacts facts;
  facts.kind = failure_kind(failure);
  facts.message = failure_message(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    facts.has_raise_site = true;
    facts.where = e.where();
    facts.raise_chain = e.call_chain();
  } catch (...) {
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::nested_exception& n) {
    facts.cause = n.nested_ptr();
  } catch (...) {
  }
  return facts;
}

// One failure without its causes. A project Error knows its raise site; for anything else the
// calls that led to the report are the best account of where it happened.
std::string single_report(const FailureFacts& facts, const std::vector<void*>* reported_from) {
  std::string out = "Traceback (most recent call last):\n";
  if (facts.has_raise_site) {
    out += describe_call_chain(facts.raise_chain);
    out += "  File \"" + source_file(facts.where.file_name()) + "\", line " +
           std::to_string(facts.where.line()) + ", in " + facts.where.function_name() + "\n";
  } else if (reported_from) {
    out += "  (the failure does not record where it was raised; these calls led to its report)\n";
    out += describe_call_chain(*reported_from);
  } else {
    out += "  (the failure does not record where it was raised)\n";
  }
  out += facts.kind + ": " + facts.message;
  return out;
}

std::string build_report(const std::exception_ptr& failure,
                         const std::vector<void*>& reported_from) {
  std::vector<FailureFacts> chain;
  for (std::exception_ptr p = failure; p && static_cast<int>(chain.size()) < kMaxCauses;) {
    chain.push_back(facts_of(p));
    p = chain.back().cause;
  }
  std::string out;
  // Causes first, the way a reader follows the story: what went wrong, then what it led to.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) {
      out += "\n\nThe above exception was the direct cause of the following exception:\n\n";
    }
    const bool outermost = std::next(it) == chain.rend();
    out += single_report(*it, outermost ? &reported_from : nullptr);
  }
  return out;
}

// Appends `message` with its control characters escaped ("\n", "\x1b", "\u2028"), tabs kept:
// a message carries outside text (file names above all), and a line break in it would end the
// record there and let the rest pass for records of its own.
void append_escaped(std::string& out, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < message.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(message[i]);
    const auto next = [&](std::size_t k) {
      return i + k < message.size() ? static_cast<unsigned char>(message[i + k]) : 0;
    };
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {  // C1 controls, NEL among them
      out += "\\u00";
      out += kHex[next(1) >> 4];
      out += kHex[next(1) & 0xF];
      ++i;
    } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";  // line and paragraph separators
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string format_with_chain(const LogRecord& record, const std::vector<void*>& reported_from) {
  std::string out = local_time(record.time);
  out += " - ";
  out += level_name(record.level);
  out += " - ";
  append_escaped(out, record.message);
  if (record.failure) {
    out += '\n';
    out += build_report(record.failure, reported_from);
  }
  return out;
}

// Every line break of a record becomes the platform's line ending in the files.
std::string as_file_lines(std::string_view formatted) {
  std::string out;
  out.reserve(formatted.size() + 2);
  for (const char c : formatted) {
    if (c == '\n') {
      out += kLineSeparator;
    } else {
      out += c;
    }
  }
  out += kLineSeparator;
  return out;
}

// Writes to whatever the process's error stream is at the moment, so that it follows the
// start-up redirect to "startup_error.log".
class ConsoleHandler final : public LogHandler {
 protected:
  void emit(const LogRecord&, const std::string& formatted) override {
    // The C runtime turns "\n" into the platform's line ending on a text-mode error stream.
    std::string line = formatted + '\n';
    // One fwrite is one locked operation on the stream, so other writers cannot cut into it.
    errno = 0;
    const std::size_t written = std::fwrite(line.data(), 1, line.size(), stderr);
    if (written != line.size() || std::fflush(stderr) != 0) {
      throw Error("cannot write to the error stream: " + system_message(errno ? errno : EIO));
    }
  }
};

std::FILE* open_private_for_appending(const fs::path& file) {
#ifdef _WIN32
  return _wfopen(file.c_str(), L"ab");
#else
  // The log names every input, and input names often name a party: for the user only.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);  // a log left readable by an older version is closed again
  std::FILE* stream = ::fdopen(fd, "ab");
  if (!stream) ::close(fd);
  return stream;
#endif
}

// "app.log" and its rotation: past kLogRotationSize it becomes "app.log.1", the older ones move
// up one number and the oldest beyond kLogFilesKept is dropped.
class FileHandler final : public LogHandler {
 public:
  explicit FileHandler(const fs::path& file) : path_(file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!ec && size >= kLogRotationSize) rotate_files();
    open();
  }
  ~FileHandler() override {
    if (file_) std::fclose(file_);
  }
  FileHandler(const FileHandler&) = delete;
  FileHandler& operator=(const FileHandler&) = delete;

 protected:
  void emit(const LogRecord&, const std::string& formatted) override {
    if (!file_) open();
    const std::string bytes = as_file_lines(formatted);
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file_);
    if (written != bytes.size() || std::fflush(file_) != 0) {
      const int error_number = errno ? errno : EIO;
      std::clearerr(file_);
      throw Error("cannot write to '" + path_text(path_) + "': " + system_message(error_number));
    }
    size_ += bytes.size();
    if (size_ >= kLogRotationSize) rotate();
  }

 private:
  void open() {
    file_ = open_private_for_appending(path_);
    if (!file_) {
      throw Error("cannot open '" + path_text(path_) + "' for appending: " + system_message(errno));
    }
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    size_ = ec ? 0 : size;
  }

  fs::path numbered(int n) const {
    fs::path name = path_;
    name += "." + std::to_string(n);
    return name;
  }

  void rotate_files() {
    std::error_code ec;
    fs::remove(numbered(kLogFilesKept), ec);
    for (int n = kLogFilesKept - 1; n >= 1; --n) fs::rename(numbered(n), numbered(n + 1), ec);
    fs::rename(path_, numbered(1), ec);
  }

  // Another process holding the log open (on Windows) can make the rename fail: the file then
  // grows on, and the next try comes a rotation's size later.
  void rotate() {
    std::fclose(file_);
    file_ = nullptr;
    rotate_files();
    open();
    if (size_ >= kLogRotationSize) size_ = 0;
  }

  fs::path path_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// A handler that fails loses that one record and says so on the error stream; the code that
// logged never learns of it.
void report_handler_failure(std::string_view message, const std::exception_ptr& failure) noexcept {
  try {
    const std::string text = "--- Logging error ---\n" + failure_report(failure) +
                             "\nMessage: " + std::string(message) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    static constexpr char kFallback[] = "--- Logging error ---\n";
    std::fwrite(kFallback, 1, sizeof kFallback - 1, stderr);
  }
}

std::shared_ptr<InMemoryLogHandler>& memory_handler_ptr() {
  // Never destroyed: records may still arrive from static destructors at process end.
  static auto* handler =
      new std::shared_ptr<InMemoryLogHandler>(std::make_shared<InMemoryLogHandler>());
  return *handler;
}

void print_setup_failure(const std::string& error) {
  const std::string line = "Failed to setup file logging: " + error + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Logger& build_logger() {
  // Never destroyed, like the buffer: a record logged during static destruction must still land.
  auto* logger = new Logger;
  logger->add_handler(std::make_shared<ConsoleHandler>());
  logger->add_handler(memory_handler_ptr());
  try {
    const fs::path dir = log_dir();
    if (!fs::exists(dir)) create_private_directories(dir);
    logger->add_handler(make_log_file_handler(dir / "app.log"));
  } catch (const std::exception& e) {
    print_setup_failure(e.what());
  }
  return *logger;
}

}  // namespace

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
    case LogLevel::critical:
      return "CRITICAL";
  }
  return "INFO";
}

VELMORA_NOINLINE std::string format_record(const LogRecord& record) {
  return format_with_chain(record, record.failure ? capture_call_chain() : std::vector<void*>{});
}

VELMORA_NOINLINE std::string failure_report(const std::exception_ptr& failure) {
  if (!failure) return {};
  return build_report(failure, capture_call_chain());
}

void LogHandler::handle(const LogRecord& record, const std::string& formatted) noexcept {
  std::exception_ptr failure;
  try {
    std::lock_guard lock(mutex_);
    emit(record, formatted);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) report_handler_failure(record.message, failure);
}

InMemoryLogHandler::InMemoryLogHandler(std::size_t capacity) : capacity_(capacity) {}

std::string InMemoryLogHandler::get_logs() {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& record : records_) {
    if (&record != &records_.front()) out += '\n';
    out += record;
  }
  return out;
}

void InMemoryLogHandler::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::vector<std::string> InMemoryLogHandler::log_records() {
  std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}

void InMemoryLogHandler::emit(const LogRecord&, const std::string& formatted) {
  records_.push_back(formatted);
  while (records_.size() > capacity_) records_.pop_front();
}

VELMORA_NOINLINE void Logger::log(LogLevel level, std::string_view message,
                                  std::exception_ptr failure) {
  try {
    LogRecord record{std::chrono::system_clock::now(), level, std::string(message),
                     std::move(failure)};
    // Formatted once, so that every handler shows the very same text for the record.
    const std::string formatted =
        format_with_chain(record, record.failure ? capture_call_chain() : std::vector<void*>{});
    std::vector<std::shared_ptr<LogHandler>> handlers;
    {
      std::lock_guard lock(handlers_mutex_);
      handlers = handlers_;
    }
    // One handler lock at a time: each handler takes its own inside `handle`.
    for (const auto& handler : handlers) handler->handle(record, formatted);
  } catch (...) {
    report_handler_failure(message, std::current_exception());
  }
}

void Logger::debug(std::string_view m, std::exception_ptr f) { log(LogLevel::debug, m, f); }
void Logger::info(std::string_view m, std::exception_ptr f) { log(LogLevel::info, m, f); }
void Logger::warning(std::string_view m, std::exception_ptr f) { log(LogLevel::warning, m, f); }
void Logger::error(std::string_view m, std::exception_ptr f) { log(LogLevel::error, m, f); }
void Logger::critical(std::string_view m, std::exception_ptr f) { log(LogLevel::critical, m, f); }

void Logger::add_handler(std::shared_ptr<LogHandler> handler) {
  std::lock_guard lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

bool Logger::has_handlers() {
  std::lock_guard lock(handlers_mutex_);
  return !handlers_.empty();
}

InMemoryLogHandler& memory_handler() { return *memory_handler_ptr(); }

std::shared_ptr<LogHandler> make_log_file_handler(const fs::path& file) {
  return std::make_shared<FileHandler>(file);
}

Logger& setup_logger() {
  static Logger& instance = build_logger();
  return instance;
}

Logger& logger() { return setup_logger(); }

void redirect_error_stream() {
  try {
    const fs::path dir = log_dir();
    std::error_code ec;
    if (!fs::exists(dir, ec) && !ec) create_private_directories(dir);
    const fs::path file = dir / "startup_error.log";
    std::fflush(stderr);
#ifdef _WIN32
    FILE* reopened = nullptr;
    // _wfreopen closes the old stream even when opening fails; test the file first.
    if (FILE* probe = _wfopen(file.c_str(), L"a")) {
      std::fclose(probe);
      reopened = _wfreopen(file.c_str(), L"a", stderr);
    }
    (void)reopened;
#else
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    // dup2 keeps descriptor 2 itself, so stdio's stderr, std::cerr and anything a library writes
    // to the native error output all land in the file.
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
#endif
  } catch (...) {
  }
}

}  // namespace velmora
