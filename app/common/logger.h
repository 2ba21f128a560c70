// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class LogLevel { debug, info, warning, error, critical };

// "DEBUG", "INFO", "WARNING", "ERROR" or "CRITICAL".
std::string_view level_name(LogLevel level);

// One log record: the moment it was made, its level, its message and an optional attached failure.
struct LogRecord {
  std::chrono::system_clock::time_point time;
  LogLevel level;
  std::string message;         // UTF-8
  std::exception_ptr failure;  // may be null
};

// Formats a record as "%(asctime)s - %(levelname)s - %(message)s" with local time
// "%Y-%m-%d %H:%M:%S"; an attached failure's report (see failure_report) follows after a "\n".
// The message's control characters but tabs are written escaped ("\n", "\x1b", "\u2028"), so
// that a record's message is always one line. Line breaks are "\n"; the file handler writes them
// as the platform's line ending.
std::string format_record(const LogRecord& record);

// A sink of the logger. Every handler has its own lock; `handle` writes one record whole and never
// throws: a failing handler reports on the error stream and loses that record only.
class LogHandler {
 public:
  virtual ~LogHandler() = default;
  void handle(const LogRecord& record, const std::string& formatted) noexcept;

 protected:
  // Writes one formatted record (without a line break of its own); may throw.
  virtual void emit(const LogRecord& record, const std::string& formatted) = 0;
  std::mutex mutex_;
};

// The bounded buffer that the log page shows: the newest `capacity` formatted records.
class InMemoryLogHandler : public LogHandler {
 public:
  explicit InMemoryLogHandler(std::size_t capacity = 1000);

  // All stored records, oldest first, joined with "\n"; empty when nothing is stored.
  std::string get_logs();
  // Empties the buffer.
  void clear();
  // A copy of the stored records, oldest first.
  std::vector<std::string> log_records();
  std::size_t capacity() const { return capacity_; }

 protected:
  void emit(const LogRecord& record, const std::string& formatted) override;

 private:
  std::size_t capacity_;
  std::deque<std::string> records_;
};

// The process-wide logger "Velmora", threshold DEBUG. Safe to call from any thread; logging never
// throws (a failure to format or write is reported on the error stream instead).
class Logger {
 public:
  void debug(std::string_view message, std::exception_ptr failure = nullptr);
  void info(std::string_view message, std::exception_ptr failure = nullptr);
  void warning(std::string_view message, std::exception_ptr failure = nullptr);
  void error(std::string_view message, std::exception_ptr failure = nullptr);
  void critical(std::string_view message, std::exception_ptr failure = nullptr);
  void log(LogLevel level, std::string_view message, std::exception_ptr failure = nullptr);

  // Attaches a handler at the end of the chain (the logger shares ownership).
  void add_handler(std::shared_ptr<LogHandler> handler);
  bool has_handlers();

 private:
  std::mutex handlers_mutex_;
  std::vector<std::shared_ptr<LogHandler>> handlers_;
};

// "app.log" rotates once it reaches this size: it becomes "app.log.1", the older ones move up one
// number, and no more than kLogFilesKept old files are kept.
inline constexpr std::uintmax_t kLogRotationSize = 5u << 20;
inline constexpr int kLogFilesKept = 3;

// The handler that appends each record to `file`, flushed after every record, with the rotation
// above; on POSIX the file is for its owner only (0600). Throws velmora::Error when it cannot be
// opened.
std::shared_ptr<LogHandler> make_log_file_handler(const std::filesystem::path& file);

// Builds the logger on its first call (console, memory and "app.log" handlers, in that order) and
// returns it; later calls return the same logger and add nothing. The console handler writes to the
// process's error output (descriptor 2); "app.log" (see make_log_file_handler) is appended to.
// Prints "Failed to setup file logging: {error}" on standard output when "app.log" cannot be
// opened, and goes on without it. Never throws but std::bad_alloc.
Logger& setup_logger();

// The process-wide logger; sets it up on first use.
Logger& logger();

// The process's one in-memory buffer (`memory_handler`), shared by the logger and the log page.
InMemoryLogHandler& memory_handler();

// Start-up step 1: creates the log directory (private, see create_private_directories) and points
// the process's error stream at "startup_error.log" in it, appending. Every failure is ignored
// silently.
void redirect_error_stream();

// The report of a failure, without a final line break; empty for a null pointer:
//   Traceback (most recent call last):
//     at {module}+0x{offset}                       one line per frame, outermost first
//     File "app/x.cpp", line 12, in {function}     the raise site of a velmora::Error
//   {kind}: {message}                              kind = demangled dynamic type name
// A velmora::Error lists the frames of its raise; any other failure does not know them, so a line
// says so and the frames are those that led to the report. A std::nested_exception's cause comes
// first, followed by "The above exception was the direct cause of the following exception:".
std::string failure_report(const std::exception_ptr& failure);

}  // namespace velmora
