// SPDX-License-Identifier: AGPL-3.0-or-later
// velmora-cli as a user runs it: a child process with its own standard streams.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/word_map.h"
#include "documents/docx/docx_package.h"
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
using ::testing::Not;
using ::testing::StartsWith;

// Runs the command-line program in a child process and checks its exit status, its two output
// streams and the files it leaves. Each test prepares inputs in a fresh temporary directory and
// calls run_cli, which starts a private installed copy with the standard streams redirected to
// files and returns once the child has ended. Status 0 stands for success, 1 for a run in which
// something failed and 2 for a command line that is refused. The installed copy is shared by the
// tests, and so is the HOME the children inherit, through which a word table saved by the test
// process reaches them.
const fs::path kBuiltCli = fs::path(VELMORA_BINARY_DIR) / "app" / "cli" / "velmora-cli";

// The program as an installed copy: bin/velmora-cli beside share/velmora/resources, which holds the
// built-in whitelists and an empty model directory. Run from the build tree it would take its
// resources from the source tree, where a model that a developer has placed under resources/model
// would switch the recognizer on and change what these tests see.
const fs::path& installed_cli() {
  // The copy is made on the first call and its path reused by later ones, so the tests of one
  // process share a single prefix.
  static const fs::path cli = [] {
    const fs::path prefix = make_temp_dir("cli-prefix");
    const fs::path resources = prefix / "share" / "velmora" / "resources";
    const fs::path source = fs::path(VELMORA_SOURCE_ROOT) / "resources";
    // Creates the parents of the model directory as well, which copy_file below needs, as it does
    // not create directories.
    fs::create_directories(resources / "model");
    fs::create_directories(prefix / "bin");
    for (const char* list : {"historical_figures.json", "legal_whitelist.json"}) {
      fs::copy_file(source / list, resources / list);
    }
    // A copy, not a link: the program finds its resources from the path of its own executable.
    fs::copy_file(kBuiltCli, prefix / "bin" / "velmora-cli");
    return prefix / "bin" / "velmora-cli";
  }();
  return cli;
}

// A status of -1 means that the child did not exit by itself, for example because a signal ended
// it. No test expects that value, so a crash cannot pass for a refused command line.
struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs velmora-cli with `args` and `input` on standard input; the child inherits the test's HOME.
CliResult run_cli(const std::vector<std::string>& args, const std::string& input = "") {
  // Fetched before the fork, so that the first call makes the copy in the parent, where later runs
  // find it again.
  const fs::path& cli = installed_cli();
  const fs::path dir = make_temp_dir("cli-run");
  // With files in place of pipes the parent can simply wait: a child that writes a lot cannot
  // block on a full pipe that nobody is reading. Empty input gives the child an immediate end of
  // file.
  write_bytes(dir / "stdin", input);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open((dir / "stdin").c_str(), O_RDONLY);
    const int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptors 0, 1 and 2 stay open across execv, so the program finds the files as its
    // standard streams.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // By convention the first argument is the program's own path. The casts only satisfy execv's
    // signature; the strings themselves are not changed, and they stay valid because fork copied
    // them with the rest of memory.
    std::vector<char*> argv{const_cast<char*>(cli.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(cli.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the flushing of stdio
    // buffers inherited from the test program, which could otherwise print its output twice; 127
    // is the shell's code for a command that was not found.
    _exit(127);
  }
  CliResult result;
  int status = 0;
  // The output files are complete only after the child has ended, so they are read after this.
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
  // Covers an unknown option, no input at all, options whose value is missing or empty, --stdin
  // together with a file or an output directory, and steps other than 128 and 256. In each case
  // the usage goes to standard error, which keeps standard output empty for a script that reads
  // it.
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
  // The plain run is the yardstick for the others, so the test stops here if it failed.
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--ai-step", "256", "--stdin"}, {"--ai-step=128", "--stdin"}}) {
    const CliResult r = run_cli(args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
  }
}

TEST(CliStdin, WritesWhatATxtFileOfTheSameContentGives) {
  // Saved from the test process and applied by the child, so the table has to travel through
  // storage and not through memory.
  SensitiveWordFilter(nullptr).update_sensitive_words(WordMap{{U"机密", U"[密]"}});
  // Holds a byte order mark, all three kinds of line end and a last line without one. The mark is
  // dropped, CR LF and a lone CR each become one LF, and no line end is added at the close.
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
  // FF can begin no UTF-8 sequence and gives one replacement character. E4 B8 is a three-byte
  // character cut short and also gives one, not one per byte, both before a line end, which is
  // kept, and at the end of input. The literal is split after FF because the hex escape would
  // otherwise take the b as another digit.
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
  // Standard output holds nothing but the paths, in the order of the arguments; progress and log
  // lines go to standard error.
  EXPECT_EQ(r.out,
            (out / "processed_a.txt").string() + "\n" + (out / "processed_b.txt").string() + "\n");
  // The percentage is the share of files already finished: 0 of 2 before the first, 1 of 2 before
  // the second.
  EXPECT_THAT(r.err, HasSubstr("[1/2] 0% " + (dir / "a.txt").string()));
  EXPECT_THAT(r.err, HasSubstr("[2/2] 50% " + (dir / "b.txt").string()));
  EXPECT_EQ(read_bytes(out / "processed_b.txt"), "乙\n");
  EXPECT_THAT(r.err, HasSubstr("INFO - Starting processing for file: " + (dir / "a.txt").string()));
  EXPECT_THAT(r.err, HasSubstr("INFO - Processing completed for " + (dir / "b.txt").string() +
                               ". Output: " + (out / "processed_b.txt").string()));
}

// The second input lies in another directory, and its output still goes beside the first input.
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

// Like cp and gzip: a file that fails is reported and the others are processed all the same.
TEST(CliFiles, GoesOnAfterAFailedFileAndExitsOneAtTheEnd) {
  const fs::path dir = make_temp_dir("cli-fail");
  write_bytes(dir / "a.txt", "甲\n");
  // Refused for its extension, and placed in the middle to show that the file after it is still
  // processed.
  write_bytes(dir / "b.doc", "x");
  write_bytes(dir / "c.txt", "丙\n");
  const fs::path out = dir / "out";
  const CliResult r = run_cli({"-o", out.string(), (dir / "a.txt").string(),
                               (dir / "b.doc").string(), (dir / "c.txt").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            (out / "processed_a.txt").string() + "\n" + (out / "processed_c.txt").string() + "\n");
  // Said once, by the log line, and named again in the run's last line.
  EXPECT_THAT(r.err, HasSubstr("ERROR - Processing failed: 不支持的文件类型: .doc\n"));
  // The first and last places are the same only if the text occurs once; the check above has
  // already made sure that it occurs.
  EXPECT_EQ(r.err.find("不支持的文件类型"), r.err.rfind("不支持的文件类型"));
  EXPECT_THAT(r.err, ::testing::EndsWith(
                         "\nvelmora-cli: 1 of 3 files failed: " + (dir / "b.doc").string() + "\n"));
  EXPECT_EQ(read_bytes(out / "processed_c.txt"), "丙\n");
}

// An output name gets a number when another output of the run has taken it or when it belongs to
// an input. Here b's 合同.txt meets the first case and x.txt the second, as processed_x.txt is
// itself an input and keeps its content.
TEST(CliFiles, InputsOfOneNameGetDistinctOutputsAndNoInputIsReplaced) {
  const fs::path dir = make_temp_dir("cli-names");
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  write_bytes(dir / "a" / "合同.txt", "甲 13812345678\n");
  write_bytes(dir / "b" / "合同.txt", "乙\n");
  // The user's own file of an output's name, given as an input of the same run.
  write_bytes(dir / "x.txt", "丙\n");
  write_bytes(dir / "processed_x.txt", "mine\n");
  const fs::path summary = dir / "summary.json";
  const CliResult r = run_cli({"-o", dir.string(), "--summary", summary.string(),
                               (dir / "a" / "合同.txt").string(), (dir / "b" / "合同.txt").string(),
                               (dir / "x.txt").string(), (dir / "processed_x.txt").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The first three and last two of the 11 digits stay, with six stars between them.
  EXPECT_EQ(read_bytes(dir / "processed_合同.txt"), "甲 138******78\n");
  EXPECT_EQ(read_bytes(dir / "processed_合同 (2).txt"), "乙\n");
  EXPECT_EQ(read_bytes(dir / "processed_x (2).txt"), "丙\n");
  EXPECT_EQ(read_bytes(dir / "processed_x.txt"), "mine\n");
  EXPECT_EQ(read_bytes(dir / "processed_processed_x.txt"), "mine\n");
  EXPECT_THAT(r.err, HasSubstr("WARNING - '" + (dir / "b" / "合同.txt").string() +
                               "' is written as 'processed_合同 (2).txt'"));
  const auto json = nlohmann::ordered_json::parse(read_bytes(summary));
  ASSERT_EQ(json["files"].size(), 4u);
  // Entries follow the order of the arguments, so index 1 is the file from b and index 2 is x.txt.
  EXPECT_EQ(json["files"][1]["output"], (dir / "processed_合同 (2).txt").string());
  EXPECT_THAT(json["files"][1]["warnings"][0].get<std::string>(),
              HasSubstr("is the output of another file of this run"));
  EXPECT_THAT(json["files"][2]["warnings"][0].get<std::string>(),
              HasSubstr("is an input of this run and is not replaced"));
}

TEST(CliSummary, WritesEachFilesCountsAsJson) {
  const fs::path dir = make_temp_dir("cli-summary");
  write_bytes(dir / "a.txt", "电话13812345678，备用13912345678\n邮箱 zhangsan@example.com\n");
  write_bytes(dir / "乙.txt", "无\n");
  const fs::path out = dir / "out";
  const fs::path summary = dir / "summary.json";
  const CliResult r = run_cli({"-o", out.string(), "--summary", summary.string(),
                               (dir / "a.txt").string(), (dir / "乙.txt").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The log line names only the kinds that were found, unlike the summary, which lists the zeros
  // too.
  EXPECT_THAT(r.err, HasSubstr("INFO - Masked in processed_a.txt: 1 email, 2 phone\n"));

  const std::string bytes = read_bytes(summary);
  // The summary carries counts and must not repeat the text that was masked.
  EXPECT_THAT(bytes, Not(HasSubstr("13812345678")));
  EXPECT_THAT(bytes, HasSubstr("乙.txt"));  // written as itself, not escaped
  // ordered_json keeps the keys as they stand in the file, so the comparison of kinds below also
  // fixes their order.
  const auto json = nlohmann::ordered_json::parse(bytes);
  ASSERT_EQ(json["files"].size(), 2u);
  const auto& first = json["files"][0];
  EXPECT_EQ(first["input"], (dir / "a.txt").string());
  EXPECT_EQ(first["output"], (out / "processed_a.txt").string());
  EXPECT_EQ(first["counts"]["phone"], 2);
  EXPECT_EQ(first["counts"]["email"], 1);
  // Every kind is there, zeros included, so that a script can read any of them.
  std::vector<std::string> kinds;
  for (const auto& [kind, n] : first["counts"].items()) kinds.push_back(kind);
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"name", "organization", "company", "government", "word_table",
                                      "email", "identity_card", "bank_card", "phone", "passport",
                                      "court", "case_id", "mac_address", "address", "company_id"}));
  EXPECT_EQ(first["warnings"], nlohmann::ordered_json::array());
  const auto& second = json["files"][1];
  EXPECT_EQ(second["input"], (dir / "乙.txt").string());
  for (const auto& [kind, n] : second["counts"].items()) EXPECT_EQ(n, 0) << kind;
}

// The summary is written even though the run fails. The failed file has no entry, so a script has
// to take failures from the exit status or standard error.
TEST(CliSummary, AfterAFailureHoldsTheFilesWrittenBefore) {
  const fs::path dir = make_temp_dir("cli-summary-fail");
  write_bytes(dir / "a.txt", "电话13812345678\n");
  write_bytes(dir / "b.doc", "x");
  const fs::path summary = dir / "summary.json";
  const CliResult r = run_cli(
      {"--summary=" + summary.string(), (dir / "a.txt").string(), (dir / "b.doc").string()});
  EXPECT_EQ(r.status, 1);
  const auto json = nlohmann::ordered_json::parse(read_bytes(summary));
  ASSERT_EQ(json["files"].size(), 1u);
  EXPECT_EQ(json["files"][0]["counts"]["phone"], 1);
}

// The missing directory is noticed only when the summary is written, after the files are done.
// That makes it a failed run with status 1, not a refused command line with status 2.
TEST(CliSummary, ASummaryThatCannotBeWrittenFailsTheRunButKeepsTheOutputs) {
  const fs::path dir = make_temp_dir("cli-summary-unwritable");
  write_bytes(dir / "a.txt", "甲\n");
  const CliResult r =
      run_cli({"--summary", (dir / "no-such-dir" / "s.json").string(), (dir / "a.txt").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot write the summary: "));
  EXPECT_TRUE(fs::exists(dir / "processed_a.txt"));
}

// The targets are the input, a link that leads to it, and the name the output is going to have.
// The last does not exist yet, so the refusal has to rest on the planned names and come before
// processing starts.
TEST(CliSummary, IsNeverWrittenOntoAFileOfTheRunNorThroughALink) {
  const fs::path dir = make_temp_dir("cli-summary-target");
  write_bytes(dir / "a.txt", "电话13812345678\n");
  fs::create_symlink(dir / "a.txt", dir / "link-to-input.json");
  for (const fs::path& target :
       {dir / "a.txt", dir / "link-to-input.json", dir / "processed_a.txt"}) {
    const CliResult r = run_cli({"--summary", target.string(), (dir / "a.txt").string()});
    EXPECT_EQ(r.status, 2) << target;
    EXPECT_THAT(r.err, HasSubstr("it is an input or an output of this run")) << target;
    EXPECT_EQ(read_bytes(dir / "a.txt"), "电话13812345678\n") << target;
    // Holds for every target only because no earlier round wrote an output; the run that succeeds
    // therefore comes after the loop.
    EXPECT_FALSE(fs::exists(dir / "processed_a.txt")) << "nothing is processed";
  }
  // A link to some other file is replaced by the summary; the file it pointed to stays.
  write_bytes(dir / "elsewhere.json", "keep");
  // Writing through this link would overwrite elsewhere.json, so the link itself has to give way
  // to a regular file.
  fs::create_symlink(dir / "elsewhere.json", dir / "summary.json");
  const CliResult r =
      run_cli({"--summary", (dir / "summary.json").string(), (dir / "a.txt").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_bytes(dir / "elsewhere.json"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "summary.json"));
  EXPECT_EQ(nlohmann::ordered_json::parse(read_bytes(dir / "summary.json"))["files"].size(), 1u);
}

// With --stdin there is no file whose counts could be listed, so the two options exclude each
// other.
TEST(CliSummary, BadUsesOfTheOptionExitTwo) {
  const std::vector<std::string> bad[] = {
      {"--summary"}, {"--summary", "", "a.txt"}, {"--stdin", "--summary", "s.json"}};
  for (const auto& args : bad) {
    const CliResult r = run_cli(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_THAT(r.err, HasSubstr("Usage:"));
  }
}

TEST(CliThorough, MasksEveryPartOfADocxOnlyWhenAskedAndReportsThemOtherwise) {
  const fs::path dir = make_temp_dir("cli-thorough");
  // Works on a copy, because the output is placed beside the input and should not land among the
  // fixtures.
  fs::copy_file(fs::path(VELMORA_TEST_FIXTURES) / "docx" / "formatting.docx", dir / "a.docx");
  const fs::path summary = dir / "summary.json";
  const std::string warning =
      "processed_a.docx: 3 items in the headers, the footers and the footnotes were not masked; "
      "turn on thorough mode to mask them";

  CliResult r = run_cli({"--summary", summary.string(), (dir / "a.docx").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("WARNING - " + warning + "\n"));
  EXPECT_EQ(nlohmann::ordered_json::parse(read_bytes(summary))["files"][0]["warnings"],
            nlohmann::ordered_json::array({warning}));
  // Confirms that the warning is true: the number in the header is still readable in the output.
  EXPECT_THAT(DocxPackage(dir / "processed_a.docx").read("word/header1.xml"),
              HasSubstr("13812345678"));

  // Uses the same paths as the first run, so both the output and the summary of that run are
  // replaced.
  r = run_cli({"--thorough", "--summary", summary.string(), (dir / "a.docx").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("were not masked")));
  EXPECT_EQ(nlohmann::ordered_json::parse(read_bytes(summary))["files"][0]["warnings"],
            nlohmann::ordered_json::array());
  // Opened only now, so that it reads the second run's output. Going through all entries also
  // covers parts that the warning does not name.
  DocxPackage out(dir / "processed_a.docx");
  for (const std::string& name : out.entry_names()) {
    EXPECT_THAT(out.read(name), Not(HasSubstr("13812345678"))) << name;
  }

  r = run_cli({"--stdin", "--thorough"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("--thorough is for files"));
}

}  // namespace
}  // namespace velmora
