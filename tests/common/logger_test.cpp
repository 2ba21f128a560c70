// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/directories.h"
#include "common/error.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// This pattern is for records stamped with the current time, whose exact value a test cannot know.
// MatchesRegex has to match the whole text, so anything extra before or after it fails.
constexpr const char* kStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// std::tm counts years from 1900 and months from zero, so 2024 and March become 124 and 2.
std::chrono::system_clock::time_point local_moment(int year, int month, int day, int hour,
                                                   int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies; zero would shift
  // moments in summer by an hour in zones that have it.
  parts.tm_isdst = -1;
  // mktime reads the parts as local time and format_record writes local time, so the expected
  // texts hold in any time zone.
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

// Runs `body` with descriptor `fd` pointed at a file, and returns what was written to it.
std::string capture_fd(int fd, const std::function<void()>& body) {
  const fs::path file = test::make_temp_dir("capture") / "out.txt";
  // Text still buffered from before must go to the old target; otherwise it would turn up in the
  // capture.
  std::fflush(nullptr);
  // The duplicate keeps the original target open while fd points at the file, and is what restores
  // it afterwards.
  const int saved = ::dup(fd);
  const int target = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(target, fd);
  ::close(target);
  body();
  // Output that the body left in stdio buffers is pushed out while fd still points at the file;
  // after the restore it would reach the real stream and be missing from the result.
  std::fflush(nullptr);
  ::dup2(saved, fd);
  ::close(saved);
  return test::read_bytes(file);
}

LogRecord record_at(std::chrono::system_clock::time_point time, LogLevel level,
                    std::string message) {
  // The last member is the attached failure. It stays null, so records made here carry no report.
  return LogRecord{time, level, std::move(message), nullptr};
}

TEST(LogFormat, LineHasLocalTimeLevelAndMessage) {
  const auto moment = local_moment(2024, 3, 5, 9, 7, 2);
  EXPECT_EQ(format_record(record_at(moment, LogLevel::info, "Application starting...")),
            "2024-03-05 09:07:02 - INFO - Application starting...");
  // No fraction of a second, and never rounded up into the next second.
  EXPECT_EQ(
      format_record(record_at(moment + std::chrono::milliseconds(999), LogLevel::warning, "late")),
      "2024-03-05 09:07:02 - WARNING - late");
  // Printf directives, tabs and Chinese are written as logged.
  EXPECT_EQ(format_record(record_at(moment, LogLevel::error, "a\tb %s 中文")),
            "2024-03-05 09:07:02 - ERROR - a\tb %s 中文");
}

// A message carries file names, which may hold any character: a line break in one must not end
// the record and let the rest pass for a record of its own.
TEST(LogFormat, ControlCharactersOfTheMessageAreEscaped) {
  const auto moment = local_moment(2024, 3, 5, 9, 7, 2);
  const std::pair<const char*, const char*> cases[] = {
      {"Processing completed for a\n2024-03-05 09:07:02 - INFO - forged.txt",
       "Processing completed for a\\n2024-03-05 09:07:02 - INFO - forged.txt"},
      {"cr\rlf", "cr\\rlf"},
      {"esc\x1b[2Jbell\x07"
       "del\x7f",
       "esc\\x1b[2Jbell\\x07del\\x7f"},
      {"nel\u0085c1\u009b", "nel\\u0085c1\\u009b"},
      {"ls\u2028ps\u2029", "ls\\u2028ps\\u2029"},
      {"kept: é – 中 \u00a0 \u2027", "kept: é – 中 \u00a0 \u2027"},
  };
  for (const auto& [message, written] : cases) {
    // The escaped form still starts with the usual time and level, so only the message part is
    // altered.
    EXPECT_EQ(format_record(record_at(moment, LogLevel::info, message)),
              std::string("2024-03-05 09:07:02 - INFO - ") + written)
        << message;
  }
}

TEST(LogFormat, LevelNames) {
  const std::pair<LogLevel, const char*> cases[] = {{LogLevel::debug, "DEBUG"},
                                                    {LogLevel::info, "INFO"},
                                                    {LogLevel::warning, "WARNING"},
                                                    {LogLevel::error, "ERROR"},
                                                    {LogLevel::critical, "CRITICAL"}};
  for (const auto& [level, name] : cases) EXPECT_EQ(level_name(level), name);
}

TEST(FailureReport, ProjectErrorNamesItsRaiseSiteAndEndsWithKindAndMessage) {
  // The Error is constructed on the very next line, so these two lines must stay together; a line
  // put between them would make the expected number wrong.
  const int line = __LINE__ + 1;
  // The failure is never thrown by the test itself, so the reported place has to be the one where
  // the Error was constructed.
  const auto failure = std::make_exception_ptr(Error("cannot open 'a.docx': not a zip archive"));
  const std::string report = failure_report(failure);
  EXPECT_THAT(report, StartsWith("Traceback (most recent call last):\n"));
  // The path is expected relative to the source root, so moving or renaming this file means
  // changing the text here.
  EXPECT_THAT(report, HasSubstr("  File \"tests/common/logger_test.cpp\", line " +
                                std::to_string(line) + ", in "));
  EXPECT_THAT(report, EndsWith("\nvelmora::Error: cannot open 'a.docx': not a zip archive"));
  // This phrase belongs to the note for failures without a known place, which the next test
  // expects.
  EXPECT_THAT(report, Not(HasSubstr("does not record")));
}

TEST(FailureReport, OtherFailuresSayTheRaiseSiteIsUnknown) {
  // A standard exception carries no source position, so the report says so and shows the calls
  // that led to the report instead.
  const std::string report =
      failure_report(std::make_exception_ptr(std::invalid_argument("bad value")));
  EXPECT_THAT(report, StartsWith("Traceback (most recent call last):\n  (the failure does not "
                                 "record where it was raised; these calls led to its report)\n"));
  EXPECT_THAT(report, EndsWith("\nstd::invalid_argument: bad value"));
  // A thrown int has no what(), so the report ends with the type's name, the colon and a space,
  // with no message after them.
  EXPECT_THAT(failure_report(std::make_exception_ptr(42)), EndsWith("\nint: "));
  EXPECT_EQ(failure_report(nullptr), "");
  // libstdc++'s inline namespace is left out of the kind.
  EXPECT_EQ(failure_kind(std::make_exception_ptr(
                fs::filesystem_error("x", std::make_error_code(std::errc::io_error)))),
            "std::filesystem::filesystem_error");
}

TEST(FailureReport, NestedCauseComesFirst) {
  std::exception_ptr failure;
  try {
    try {
      throw std::runtime_error("disk full");
    } catch (...) {
      // throw_with_nested stores the exception being handled at that moment, so it must be called
      // inside the catch block for the runtime_error to become the cause.
      std::throw_with_nested(Error("cannot save 'whitelist.json'"));
    }
  } catch (...) {
    // The exception_ptr keeps the failure and its nested cause alive after the handler ends, so
    // the report can be made outside.
    failure = std::current_exception();
  }
  const std::string report = failure_report(failure);
  const auto cause = report.find("std::runtime_error: disk full\n");
  const auto link =
      report.find("\n\nThe above exception was the direct cause of the following exception:\n\n");
  ASSERT_NE(cause, std::string::npos) << report;
  ASSERT_NE(link, std::string::npos) << report;
  // The report runs from the oldest failure to the newest: the cause, the linking sentence, and
  // then the failure that was caught last.
  EXPECT_LT(cause, link);
  EXPECT_THAT(report, StartsWith("Traceback (most recent call last):\n"));
  // The kind is left open because throw_with_nested throws an unspecified type derived from Error,
  // not Error itself.
  EXPECT_THAT(report, EndsWith(": cannot save 'whitelist.json'"));
}

TEST(InMemoryLogHandler, KeepsTheNewestRecordsUpToItsCapacity) {
  InMemoryLogHandler buffer;
  EXPECT_EQ(buffer.capacity(), 1000u);
  EXPECT_EQ(buffer.get_logs(), "");
  const auto now = std::chrono::system_clock::now();
  // This is one record more than fits, so exactly r1 is pushed out and the buffer runs from r2 to
  // r1001.
  for (int i = 1; i <= 1001; ++i) {
    buffer.handle(record_at(now, LogLevel::info, ""), "r" + std::to_string(i));
  }
  const auto records = buffer.log_records();
  ASSERT_EQ(records.size(), 1000u);
  EXPECT_EQ(records.front(), "r2");
  EXPECT_EQ(records.back(), "r1001");
  const std::string logs = buffer.get_logs();
  // Records are joined by line breaks, with none after the last, as the check for the end of the
  // text shows.
  EXPECT_THAT(logs, StartsWith("r2\nr3\n"));
  EXPECT_THAT(logs, EndsWith("\nr1000\nr1001"));
  buffer.clear();
  EXPECT_EQ(buffer.get_logs(), "");
}

TEST(InMemoryLogHandler, MultiLineRecordCountsOnceAgainstCapacity) {
  InMemoryLogHandler buffer(2);
  const auto now = std::chrono::system_clock::now();
  buffer.handle(record_at(now, LogLevel::info, ""), "oldest");
  // This record spans three lines. If lines were counted, it alone would exceed the capacity of
  // two; counted as one entry, it pushes out nothing until "newest" arrives and displaces
  // "oldest".
  buffer.handle(record_at(now, LogLevel::error, ""), "message\nTraceback\nkind: text");
  buffer.handle(record_at(now, LogLevel::info, ""), "newest");
  EXPECT_EQ(buffer.log_records(),
            (std::vector<std::string>{"message\nTraceback\nkind: text", "newest"}));
  EXPECT_EQ(buffer.get_logs(), "message\nTraceback\nkind: text\nnewest");
}

TEST(Logger, RecordWithFailureIsOneEntryInBufferAndFile) {
  Logger& log = setup_logger();
  // The buffer belongs to the process-wide logger and may hold records of earlier tests, so it is
  // emptied before the counts below.
  memory_handler().clear();
  const fs::path app_log = log_dir() / "app.log";
  // app.log may already hold text from earlier tests, so its content is remembered and only what
  // follows it is compared.
  const std::string before = test::read_bytes(app_log);
  log.error("Error saving settings: disk full", std::make_exception_ptr(Error("disk full")));
  log.info("next");
  const auto records = memory_handler().log_records();
  ASSERT_EQ(records.size(), 2u);
  // The frames of the traceback vary with build and platform, so the pattern accepts any lines
  // between its heading and the closing kind and message.
  EXPECT_THAT(records[0],
              MatchesRegex(std::string(kStamp) + " - ERROR - Error saving settings: disk full\n"
                                                 "Traceback \\(most recent call last\\):\n(.|\n)*"
                                                 "velmora::Error: disk full"));
  EXPECT_THAT(records[1], MatchesRegex(std::string(kStamp) + " - INFO - next"));
  // The file holds the same text, each record ended by the platform's line ending.
  const std::string after = test::read_bytes(app_log);
  ASSERT_THAT(after, StartsWith(before));
  EXPECT_EQ(after.substr(before.size()), records[0] + "\n" + records[1] + "\n");
}

TEST(Logger, SecondSetupAddsNothing) {
  Logger& first = setup_logger();
  Logger& second = setup_logger();
  // Both calls and logger() must give the same object, so a caller may set up the logger again or
  // simply fetch it.
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(&logger(), &first);
  memory_handler().clear();
  const fs::path app_log = log_dir() / "app.log";
  const std::size_t before = test::read_bytes(app_log).size();
  // A handler added twice would print the line twice, and the pattern below would no longer match
  // the whole captured text. The buffer and the file are checked for the same reason.
  const std::string console = capture_fd(STDERR_FILENO, [] { logger().warning("once"); });
  EXPECT_THAT(console, MatchesRegex(std::string(kStamp) + " - WARNING - once\n"));
  EXPECT_EQ(memory_handler().log_records().size(), 1u);
  EXPECT_THAT(test::read_bytes(app_log).substr(before),
              MatchesRegex(std::string(kStamp) + " - WARNING - once\n"));
}

// The mask limits the comparison to the ordinary read, write and execute bits.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST(LogFile, RotatesPastItsSizeKeepingThreeOldFilesForTheOwnerOnly) {
  const fs::path dir = test::make_temp_dir("rotation");
  const fs::path app_log = dir / "app.log";
  const auto handler = make_log_file_handler(app_log);
  // The file exists with mode 0600 before any record is written, so its content is at no point
  // open to others.
  EXPECT_EQ(mode_of(app_log), fs::perms::owner_read | fs::perms::owner_write);
  const std::string chunk(256 * 1024, 'x');
  const auto now = std::chrono::system_clock::now();
  // Records of a quarter megabyte: a rotation after every 20th record, four rotations.
  for (int i = 0; i < 90; ++i) {
    // Rotation happens after records 19, 39, 59 and 79. Records 60 to 79 end up in app.log.1, 40
    // to 59 in app.log.2 and 20 to 39 in app.log.3. The file with 0 to 19 is dropped, and the last
    // ten stay in app.log.
    handler->handle(record_at(now, LogLevel::info, ""), std::to_string(i) + chunk);
  }
  const fs::path old[] = {dir / "app.log.1", dir / "app.log.2", dir / "app.log.3"};
  for (const fs::path& file : old) {
    ASSERT_TRUE(fs::exists(file)) << file;
    // A file is rotated once it has reached the limit, so an old one is at least that large and
    // exceeds it by less than two chunks.
    EXPECT_GE(fs::file_size(file), kLogRotationSize);
    EXPECT_LT(fs::file_size(file), kLogRotationSize + 2 * chunk.size());
    EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_FALSE(fs::exists(dir / "app.log.4"));
  // The newest old file ends where the current one begins.
  EXPECT_THAT(test::read_bytes(old[0]), EndsWith("79" + chunk + "\n"));
  // Record 80 is the first after the fourth rotation; together with the check above, this shows
  // that no record is lost or split between the files.
  EXPECT_THAT(test::read_bytes(app_log), StartsWith("80" + chunk));
}

TEST(LogFile, LogLeftTooLargeOrOpenToOthersIsRotatedAndClosedAtOpen) {
  const fs::path dir = test::make_temp_dir("rotation-at-open");
  const fs::path app_log = dir / "app.log";
  // The file is exactly as large as the limit, so this also fixes the boundary: reaching the size
  // is enough to rotate.
  test::write_bytes(app_log, std::string(kLogRotationSize, 'o'));
  fs::permissions(app_log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  const auto handler = make_log_file_handler(app_log);
  handler->handle(record_at(std::chrono::system_clock::now(), LogLevel::info, ""), "fresh");
  // The old content moved over whole, and the new record did not go into it.
  EXPECT_EQ(fs::file_size(dir / "app.log.1"), kLogRotationSize);
  EXPECT_EQ(test::read_bytes(app_log), "fresh\n");
  EXPECT_EQ(mode_of(app_log), fs::perms::owner_read | fs::perms::owner_write);

  const fs::path small = dir / "small.log";
  test::write_bytes(small, "kept\n");
  fs::permissions(small, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  // The returned handler is dropped at once, so opening alone must narrow the mode to 0600. A file
  // below the limit keeps its content and is not rotated.
  make_log_file_handler(small);
  EXPECT_EQ(test::read_bytes(small), "kept\n");
  EXPECT_EQ(mode_of(small), fs::perms::owner_read | fs::perms::owner_write);
}

// A sink whose every write fails, used to see how the logger treats its other handlers.
class ThrowingHandler : public LogHandler {
 protected:
  void emit(const LogRecord&, const std::string&) override {
    throw std::runtime_error("sink is broken");
  }
};

TEST(Logger, FailingHandlerReportsOnErrorStreamAndOthersStillWrite) {
  Logger log;
  auto buffer = std::make_shared<InMemoryLogHandler>();
  // The broken handler is added ahead of the buffer, so a logger that gave up at the first failure
  // would leave the buffer empty.
  log.add_handler(std::make_shared<ThrowingHandler>());
  log.add_handler(buffer);
  // This logger is local and has no console handler, so the captured text starts with the
  // diagnostic about the broken sink, which also repeats the message that was being logged.
  const std::string diagnostic = capture_fd(STDERR_FILENO, [&] { log.info("kept"); });
  EXPECT_THAT(diagnostic, StartsWith("--- Logging error ---\nTraceback"));
  EXPECT_THAT(diagnostic, HasSubstr("std::runtime_error: sink is broken\nMessage: kept\n"));
  ASSERT_EQ(buffer->log_records().size(), 1u);
  EXPECT_THAT(buffer->log_records()[0], EndsWith(" - INFO - kept"));
}

// The start-up cases need a process whose logger is not yet set up: each runs in a child process
// of its own (re-executed, with a fresh temporary home), which exits 0 when all checks held.
class LoggerStartup : public ::testing::Test {
 protected:
  // The default "fast" style only forks, and the child would inherit a logger that earlier tests
  // had already set up.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Ends the child with the verdict as its exit code. The detail goes straight to the descriptor
// because _Exit does not have to flush stdio buffers.
[[noreturn]] void finish_child(bool ok, const std::string& detail) {
  if (!ok) {
    const std::string text = "child check failed: " + detail + "\n";
    ::write(STDOUT_FILENO, text.data(), text.size());
  }
  // The error code form keeps a failed removal from throwing, which would hide the verdict.
  std::error_code ec;
  fs::remove_all(test::test_home(), ec);
  // _Exit skips static destructors and exit handlers, so nothing would clean up the temporary home
  // later; that is why it is removed above.
  std::_Exit(ok ? 0 : 1);
}

TEST_F(LoggerStartup, RedirectSendsEveryRecordToStartupLogAppLogAndBuffer) {
  // Both files get a line beforehand, so the check shows that they are appended to. The redirect
  // comes before the first use of logger(), and the console copy of the record therefore lands in
  // startup_error.log. setup_logger() is not called here, yet app.log and the buffer must hold the
  // record too.
  EXPECT_EXIT(
      {
        const fs::path dir = log_dir();
        test::write_bytes(dir / "startup_error.log", "earlier run\n");
        test::write_bytes(dir / "app.log", "earlier app\n");
        redirect_error_stream();
        logger().info("Application starting...");
        const auto records = memory_handler().log_records();
        const std::string startup = test::read_bytes(dir / "startup_error.log");
        const std::string app = test::read_bytes(dir / "app.log");
        const bool ok = records.size() == 1 && startup == "earlier run\n" + records[0] + "\n" &&
                        app == "earlier app\n" + records[0] + "\n";
        finish_child(ok, "startup=[" + startup + "] app=[" + app + "]");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggerStartup, RedirectCreatesMissingLogDirectory) {
  // The log directory is not made beforehand, so the redirect has to create it. The text is
  // written with fputs, past the logger, to show that the error stream itself now leads to the
  // file.
  EXPECT_EXIT(
      {
        redirect_error_stream();
        std::fputs("to the file\n", stderr);
        std::fflush(stderr);
        const fs::path file = log_dir() / "startup_error.log";
        const bool ok = fs::exists(file) && test::read_bytes(file) == "to the file\n";
        finish_child(ok, "no startup_error.log with the text");
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggerStartup, PlainFileAtLogDirectoryLeavesConsoleAndBuffer) {
  // A plain file blocks the log directory. Setup must print exactly one line on standard output,
  // which is why its first line break must be its last character, and leave the blocking file
  // alone. The later record must reach the child's real error stream, where EXPECT_EXIT looks for
  // it; a redirect that had taken effect would leave nothing to match.
  EXPECT_EXIT(
      {
        const fs::path dir = log_dir();
        test::write_bytes(dir, "not a directory");
        redirect_error_stream();  // must change nothing, silently
        std::string printed = capture_fd(STDOUT_FILENO, [] { setup_logger(); });
        logger().info("still logging");
        const bool ok = printed.rfind("Failed to setup file logging: ", 0) == 0 &&
                        printed.find("app.log") != std::string::npos && printed.back() == '\n' &&
                        printed.find('\n') == printed.size() - 1 &&
                        memory_handler().log_records().size() == 1 &&
                        test::read_bytes(dir) == "not a directory";
        finish_child(ok, "stdout=[" + printed + "]");
      },
      ::testing::ExitedWithCode(0), " - INFO - still logging\n");
}

}  // namespace
}  // namespace velmora
