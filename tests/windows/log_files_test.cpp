// SPDX-License-Identifier: AGPL-3.0-or-later
// The two log files on Windows: both in LOCALAPPDATA\Velmora\Logs (a folder with Chinese
// characters here), lines ending in CR LF, the same record in each, appended to across runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/directories.h"
#include "common/error.h"
#include "common/logger.h"
#include "support/test_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The lines of a file split at CR LF; fails the test on a lone LF or CR.
std::vector<std::string> crlf_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      lines.push_back(bytes.substr(start, i - start));
      start = ++i + 1;
    } else if (bytes[i] == '\n' || bytes[i] == '\r') {
      ADD_FAILURE() << "a line break that is not CR LF at byte " << i;
    }
  }
  EXPECT_EQ(start, bytes.size()) << "the file does not end with a line break";
  return lines;
}

TEST(WindowsLogFiles, BothFilesGetTheRecordWithCrLf) {
  const fs::path dir = log_dir();
  ASSERT_THAT(path_text(dir), HasSubstr("测试"));
  // An earlier run's lines are kept.
  fs::create_directories(dir);
  {
    std::FILE* f = _wfopen((dir / "app.log").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("earlier run\r\n", f);
    std::fclose(f);
  }
  redirect_error_stream();
  logger().info("记录 one\ntwo");
  std::fflush(stderr);

  // A line break inside a message is written escaped: a record is one line, and a file name
  // cannot forge another.
  const std::vector<std::string> app = crlf_lines(test::read_bytes(dir / "app.log"));
  ASSERT_EQ(app.size(), 2u);
  EXPECT_EQ(app[0], "earlier run");
  EXPECT_THAT(app[1], EndsWith(" - INFO - 记录 one\\ntwo"));

  const std::vector<std::string> startup = crlf_lines(test::read_bytes(dir / "startup_error.log"));
  ASSERT_EQ(startup.size(), 1u);
  EXPECT_EQ(startup[0], app[1]);
}

}  // namespace
}  // namespace velmora
