// velmora-cli as a user runs it: a child process with its own standard streams.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/word_map.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::read_bytes;
using test::write_bytes;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const fs::path kCli = fs::path(VELMORA_BINARY_DIR) / "app" / "cli" / "velmora-cli";

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs velmora-cli with `args` and `input` on standard input; the child inherits the test's HOME.
CliResult run_cli(const std::vector<std::string>& args, const std::string& input = "") {
  const fs::path dir = make_temp_dir("cli-run");
  write_bytes(dir / "stdin", input);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open((dir / "stdin").c_str(), O_RDONLY);
    const int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(kCli.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(kCli.c_str(), argv.data());
    _exit(127);
  }
  CliResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_bytes(dir / "stdout");
  result.err = read_bytes(dir / "stderr");
  return result;
}

TEST(CliOptions, HelpPrintsUsageAndBadCommandLinesExitTwo) {
  const CliResult help = run_cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Usage:"));
  const std::vector<std::string> bad[] = {{"--bogus"},
                                          {},
                                          {"-o"},
                                          {"--stdin", "a.txt"},
                                          {"--stdin", "-o", "dir"},
                                          {"-o", ""},
                                          {"--ai-step"},
                                          {"--ai-step", "200", "--stdin"},
                                          {"--ai-step=512", "--stdin"},
                                          {"--ai-step", "", "--stdin"}};
  for (const auto& args : bad) {
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(r.err, HasSubstr("Usage:"));
  }
  EXPECT_THAT(run_cli({"--bogus"}).err, HasSubstr("unknown option '--bogus'"));
  EXPECT_THAT(run_cli({"--ai-step", "64", "--stdin"}).err,
              HasSubstr("--ai-step takes 128 or 256, not '64'"));
}

TEST(CliOptions, EitherAiStepMasksLikeTheDefault) {
  // Without a model the step changes nothing; it must be taken in either spelling all the same.
  const std::string input = "邮箱 a@b.cn\n";
  const CliResult plain = run_cli({"--stdin"}, input);
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--ai-step", "256", "--stdin"}, {"--ai-step=128", "--stdin"}}) {
    const CliResult r = run_cli(args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
  }
}

TEST(CliStdin, WritesWhatATxtFileOfTheSameContentGives) {
  SensitiveWordFilter(nullptr).update_sensitive_words(WordMap{{U"机密", U"[密]"}});
  const std::string input = "\xEF\xBB\xBF第一行 机密\r\n第二行\r第三\n行 机密 x";
  const CliResult r = run_cli({"--stdin"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "第一行 [密]\n第二行\n第三\n行 [密] x");

  const fs::path dir = make_temp_dir("cli-txt");
  write_bytes(dir / "same.txt", input);
  const fs::path written = SensitiveWordFilter(nullptr).process_file(dir / "same.txt", dir);
  EXPECT_EQ(read_bytes(written), r.out);
}

TEST(CliStdin, InvalidUtf8BecomesReplacementCharacters) {
  const CliResult r = run_cli({"--stdin"},
                              "a\xFF"
                              "b\xE4\xB8\n\xE4\xB8");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\n\xEF\xBF\xBD");
  EXPECT_EQ(run_cli({"--stdin"}, "").out, "");
}

TEST(CliFiles, PrintsEachOutputPathAndAProgressLinePerFile) {
  const fs::path dir = make_temp_dir("cli-files");
  write_bytes(dir / "a.txt", "甲\n");
  write_bytes(dir / "b.txt", "乙\n");
  const fs::path out = dir / "out";
  const CliResult r =
      run_cli({"-o", out.string(), (dir / "a.txt").string(), (dir / "b.txt").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            (out / "processed_a.txt").string() + "\n" + (out / "processed_b.txt").string() + "\n");
  EXPECT_THAT(r.err, HasSubstr("[1/2] 0% " + (dir / "a.txt").string()));
  EXPECT_THAT(r.err, HasSubstr("[2/2] 50% " + (dir / "b.txt").string()));
  EXPECT_EQ(read_bytes(out / "processed_b.txt"), "乙\n");
  EXPECT_THAT(r.err, HasSubstr("INFO - Starting processing for file: " + (dir / "a.txt").string()));
  EXPECT_THAT(r.err, HasSubstr("INFO - Processing completed for " + (dir / "b.txt").string() +
                               ". Output: " + (out / "processed_b.txt").string()));
}

TEST(CliFiles, OutputDefaultsToTheFirstFilesDirectory) {
  const fs::path first = make_temp_dir("cli-first");
  const fs::path second = make_temp_dir("cli-second");
  write_bytes(first / "a.txt", "甲\n");
  write_bytes(second / "b.txt", "乙\n");
  const CliResult r = run_cli({(first / "a.txt").string(), (second / "b.txt").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(first / "processed_a.txt"));
  EXPECT_TRUE(fs::exists(first / "processed_b.txt"));
}

TEST(CliFiles, StopsAtTheFirstFailureWithItsMessage) {
  const fs::path dir = make_temp_dir("cli-fail");
  write_bytes(dir / "a.txt", "甲\n");
  write_bytes(dir / "b.doc", "x");
  write_bytes(dir / "c.txt", "丙\n");
  const fs::path out = dir / "out";
  const CliResult r = run_cli({"-o", out.string(), (dir / "a.txt").string(),
                               (dir / "b.doc").string(), (dir / "c.txt").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, (out / "processed_a.txt").string() + "\n");
  EXPECT_THAT(r.err, HasSubstr("ERROR - Processing failed: 不支持的文件类型: .doc\n"));
  EXPECT_THAT(r.err, ::testing::EndsWith("\n不支持的文件类型: .doc\n"));
  EXPECT_TRUE(fs::exists(out / "processed_a.txt"));
  EXPECT_FALSE(fs::exists(out / "processed_c.txt"));
}

}  // namespace
}  // namespace velmora
