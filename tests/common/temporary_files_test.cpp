// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/temporary_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;

// The id of a process that has ended.
pid_t ended_process() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited from
  // the test runner.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // The child has been reaped by now. Unreaped it would remain a zombie, whose id still looks
  // alive to kill(pid, 0).
  return child;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  // directory_iterator gives entries in no specified order, so comparisons need the names sorted.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TemporaryFiles, NamesAreShortHiddenAndCarryTheProcessId) {
  const fs::path dir = "/some/where";
  const fs::path a = temporary_file_name(dir);
  const fs::path b = temporary_file_name(dir);
  // The directory and the process id are the same for both calls, so the trailing number has to
  // differ.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), dir);
  EXPECT_THAT(a.filename().string(),
              ::testing::MatchesRegex("\\.vm-" + std::to_string(::getpid()) + "-[0-9]+\\.tmp"));
}

TEST(TemporaryFiles, SweepRemovesOnlyPlainFilesOfEndedProcesses) {
  const fs::path dir = test::make_temp_dir("sweep");
  const std::string dead = std::to_string(ended_process());
  const std::string self = std::to_string(::getpid());
  // Only the first name qualifies for removal. The others belong to a running process (this one,
  // or process 1), lack the number, have a letter in its place, miss the leading dot, go on after
  // .tmp, or are unrelated.
  const std::vector<std::string> files = {
      ".vm-" + dead + "-1.tmp",      ".vm-" + self + "-2.tmp", ".vm-1-3.tmp",
      ".vm-" + dead + ".tmp",        ".vm-" + dead + "-x.tmp", "vm-" + dead + "-4.tmp",
      ".vm-" + dead + "-5.tmp.keep", "processed_a.txt"};
  for (const std::string& name : files) {
    test::write_bytes(dir / name, "x");
  }
  // The directory and the link below have fully matching names of an ended process, so only their
  // type can spare them. The link points to a regular file, so a check that follows links would
  // take it for one.
  fs::create_directory(dir / (".vm-" + dead + "-6.tmp"));
  fs::create_symlink(dir / "processed_a.txt", dir / (".vm-" + dead + "-7.tmp"));
  remove_stale_temporary_files(dir);
  std::vector<std::string> expected = {".vm-" + self + "-2.tmp", ".vm-1-3.tmp",
                                       ".vm-" + dead + ".tmp",   ".vm-" + dead + "-x.tmp",
                                       "vm-" + dead + "-4.tmp",  ".vm-" + dead + "-5.tmp.keep",
                                       "processed_a.txt",        ".vm-" + dead + "-6.tmp",
                                       ".vm-" + dead + "-7.tmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
}

TEST(TemporaryFiles, SweepRunsOncePerDirectory) {
  const fs::path dir = test::make_temp_dir("sweep-once");
  const fs::path stale = dir / (".vm-" + std::to_string(ended_process()) + "-1.tmp");
  // This sweep finds nothing, but it uses up the directory's one sweep for this process.
  remove_stale_temporary_files(dir);
  test::write_bytes(stale, "left by a run that ended after this one began");
  remove_stale_temporary_files(dir);
  EXPECT_TRUE(fs::exists(stale));
}

TEST(TemporaryFiles, TerminatingSignalRemovesRegisteredFiles) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const fs::path dir = test::make_temp_dir("signal");
    // Named before the fork, so that the parent knows which path to look for once the child is
    // gone.
    const fs::path file = temporary_file_name(dir);
    const fs::path other = dir / "kept.txt";
    test::write_bytes(other, "not registered");
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(signal, SIG_DFL);
      test::write_bytes(file, "partial");
      TemporaryFileGuard guard(file);
      ::raise(signal);
      ::_exit(0);  // not reached
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);  // still ends by the signal
    // The signal ends the child without unwinding its stack, so the guard's destructor can't have
    // removed the file; the signal handling did.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(other));
  }
}

TEST(TemporaryFiles, ReleasedFileIsNotRemovedAndIgnoredSignalStaysIgnored) {
  const fs::path dir = test::make_temp_dir("released");
  const fs::path file = temporary_file_name(dir);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_IGN);  // as under nohup
    test::write_bytes(file, "renamed into place meanwhile");
    {
      // The inner scope ends the guard before the signals are raised, so the file has to survive
      // both the destructor and the later SIGTERM.
      TemporaryFileGuard guard(file);
      guard.release();
    }
    ::raise(SIGHUP);
    ::raise(SIGTERM);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // SIGHUP was raised first. Had it stopped being ignored, the child would have ended by it, and
  // WTERMSIG would not be SIGTERM.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace velmora
