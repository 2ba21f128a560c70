// SPDX-License-Identifier: AGPL-3.0-or-later
// Records logged from several threads at once must reach every sink whole: no sink may show a
// line of one record cut into by another, and every sink must hold every record.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/directories.h"
#include "common/error.h"
#include "common/logger.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

constexpr int kThreads = 4;
constexpr int kRecordsPerThread = 150;

std::string message_of(int thread, int n) {
  return "worker " + std::to_string(thread) + " record " + std::to_string(n) + " " +
         std::string(200, static_cast<char>('a' + thread));
}

constexpr std::size_t kStampLength = 22;  // "2024-03-05 09:07:02 - "

bool begins_with_stamp(std::string_view line) {
  static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd - ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

// Splits a sink's text into records: a record starts at a line that begins with a time stamp;
// the lines of an attached failure's report belong to the record above them.
std::vector<std::string> split_records(const std::string& text) {
  std::vector<std::string> records;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (records.empty() || begins_with_stamp(line)) {
      records.push_back(line);
    } else {
      records.back() += "\n" + line;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return records;
}

// The record must be exactly what one logging call of the workers produces.
void expect_whole(const std::string& record) {
  ASSERT_TRUE(begins_with_stamp(record)) << record;
  std::string_view body = std::string_view(record).substr(kStampLength);
  const bool failed = body.substr(0, 8) == "ERROR - ";
  body.remove_prefix(failed ? 8 : body.substr(0, 7) == "INFO - " ? 7 : 0);
  int t = -1;
  int n = -1;
  ASSERT_EQ(std::sscanf(std::string(body.substr(0, 40)).c_str(), "worker %d record %d", &t, &n), 2)
      << record;
  const std::string head = message_of(t, n);
  ASSERT_EQ(body.substr(0, head.size()), head) << record;
  EXPECT_EQ(failed, n % 10 == 0) << record;
  const std::string_view rest = body.substr(head.size());
  if (!failed) {
    EXPECT_TRUE(rest.empty()) << record;
    return;
  }
  const std::string tail =
      "\nvelmora::Error: failure " + std::to_string(t) + "-" + std::to_string(n);
  EXPECT_EQ(rest.substr(0, 36), "\nTraceback (most recent call last):\n") << record;
  EXPECT_TRUE(rest.size() > tail.size() && rest.substr(rest.size() - tail.size()) == tail)
      << record;
  EXPECT_EQ(rest.find(" - INFO - "), std::string_view::npos) << record;
}

TEST(LoggerConcurrency, RecordsFromSeveralThreadsNeverInterleave) {
  Logger& log = setup_logger();
  memory_handler().clear();
  const fs::path app_log = log_dir() / "app.log";
  const std::size_t app_before = test::read_bytes(app_log).size();

  const fs::path console_file = test::make_temp_dir("console") / "stderr.txt";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int target = ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(target, STDERR_FILENO);
  ::close(target);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&log, t] {
        for (int n = 0; n < kRecordsPerThread; ++n) {
          if (n % 10 == 0) {
            log.error(message_of(t, n),
                      std::make_exception_ptr(
                          Error("failure " + std::to_string(t) + "-" + std::to_string(n))));
          } else {
            log.info(message_of(t, n));
          }
        }
      });
    }
    // The log page reads the buffer meanwhile and must only ever see whole records.
    for (int i = 0; i < 20; ++i) {
      const std::string logs = memory_handler().get_logs();
      if (!logs.empty()) expect_whole(split_records(logs).back());
    }
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  std::vector<std::string> buffer = memory_handler().log_records();
  std::vector<std::string> file = split_records(test::read_bytes(app_log).substr(app_before));
  std::vector<std::string> console = split_records(test::read_bytes(console_file));
  ASSERT_EQ(buffer.size(), static_cast<std::size_t>(kThreads * kRecordsPerThread));
  for (const auto& record : buffer) expect_whole(record);
  // Every sink received the very same texts (in its own order).
  std::sort(buffer.begin(), buffer.end());
  std::sort(file.begin(), file.end());
  std::sort(console.begin(), console.end());
  EXPECT_TRUE(file == buffer);
  EXPECT_TRUE(console == buffer);
}

}  // namespace
}  // namespace velmora
