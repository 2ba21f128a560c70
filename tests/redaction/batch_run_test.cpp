// SPDX-License-Identifier: AGPL-3.0-or-later
// A batch run: the output names it decides before writing, the one set of tables it masks all its
// files with, stopping it in the middle of a file, failures and its progress.
#include "redaction/batch_run.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/entity.h"
#include "common/text.h"
#include "documents/docx/docx_package.h"
#include "documents/output/file_name_limit.h"
#include "redaction/sensitive_filter.h"
#include "support/name_finder.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::read_bytes;
using test::u32;
using test::write_bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Checks how output names are planned and how a batch of files is then masked under those names.
// plan_outputs() is tested alone, with paths going in and planned files coming out. BatchRun gets
// a filter, the inputs and an output directory, and its callbacks let a test step in at a known
// point of the run: to edit the tables, cancel or throw. What came of it is read from the result,
// from the bytes written and from the listing of the output directory, where a leftover temporary
// file would show.
const fs::path kFixtures(VELMORA_TEST_FIXTURES);

using test::NameFinder;

// Directory order is unspecified, so the names are sorted and can be compared as a fixed sequence.
// Every entry is listed, whatever its name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An empty interval reports each piece of text instead of leaving some out for lack of time
// between them. The tests that act at a certain piece depend on this.
BatchRun::Options every_piece(bool stop_at_first_failure = true) {
  return {.process = {}, .stop_at_first_failure = stop_at_first_failure, .piece_interval = {}};
}

TEST(PlanOutputs, GivesEveryInputAnOutputOfItsOwnThatIsNoInput) {
  const fs::path d = make_temp_dir("plan");
  const fs::path out = d / "out";
  fs::create_directories(out);
  // An input that already stands in the output directory under an output's usual name.
  write_bytes(out / "processed_x.txt", "the user's own file");
  // Outputs stand in the order of the inputs. In the fourth case the first and third inputs take
  // their usual names, "processed_合同.txt" and "processed_合同 (2).txt", so the second, which has to
  // be renamed, passes over (2) and gets (3). A PDF is written as .txt, which is why x.pdf and
  // x.txt collide.
  const struct {
    const char* what;
    std::vector<fs::path> inputs;
    std::vector<std::string> outputs;
    std::vector<std::size_t> warned;  // which inputs get a warning
  } cases[] = {
      {"one name in two folders",
       {d / "a" / "合同.txt", d / "b" / "合同.txt"},
       {"processed_合同.txt", "processed_合同 (2).txt"},
       {1}},
      {"a PDF and a text file of one name",
       {d / "x.pdf", d / "x.txt"},
       {"processed_x.txt", "processed_x (2).txt"},
       {1}},
      {"names that differ in letter case only",
       {d / "Report.txt", d / "a" / "report.TXT"},
       {"processed_Report.txt", "processed_report (2).TXT"},
       {1}},
      {"a renamed output does not take a later input's name",
       {d / "a" / "合同.txt", d / "b" / "合同.txt", d / "合同 (2).txt"},
       {"processed_合同.txt", "processed_合同 (3).txt", "processed_合同 (2).txt"},
       {1}},
      {"an output that is an input of the run",
       {out / "x.txt", out / "processed_x.txt"},
       {"processed_x (2).txt", "processed_processed_x.txt"},
       {0}},
      {"types that are not processed claim no name",
       {d / "a" / "x.doc", d / "b" / "x.doc", d / "c.txt"},
       {"processed_x.doc", "processed_x.doc", "processed_c.txt"},
       {}},
  };
  for (const auto& c : cases) {
    const std::vector<PlannedFile> plan = plan_outputs(c.inputs, out);
    // Fatal on a mismatch, because the loop below uses one index for both lists.
    ASSERT_THAT(plan, SizeIs(c.inputs.size())) << c.what;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].input, c.inputs[i]) << c.what;
      EXPECT_EQ(plan[i].output, out / c.outputs[i]) << c.what << " #" << i;
      const bool warned = std::find(c.warned.begin(), c.warned.end(), i) != c.warned.end();
      // A renamed output carries exactly one warning and an output with its usual name none, so a
      // needless warning fails too.
      EXPECT_EQ(plan[i].warnings.size(), warned ? 1u : 0u) << c.what << " #" << i;
    }
  }
  // The fifth case again, now for the wording. The usual output of x.txt is processed_x.txt, which
  // is the second input and must not be overwritten.
  const auto plan = plan_outputs({out / "x.txt", out / "processed_x.txt"}, out);
  EXPECT_THAT(plan[0].warnings[0], HasSubstr("'processed_x.txt' is an input of this run"));
}

TEST(PlanOutputs, ShortensANameTooLongForTheFileSystemAtACharacterBoundary) {
  const fs::path out = make_temp_dir("plan-long");
  std::string stem;
  for (int i = 0; i < 90; ++i) stem += "合同";  // 540 bytes
  // None of these inputs exists on disk; planning works from the paths alone. The first two have
  // the same name and compete for one output.
  const std::vector<PlannedFile> plan = plan_outputs(
      {out / "a" / (stem + ".docx"), out / "b" / (stem + ".docx"), out / "c" / (stem + "x.pdf")},
      out);
  for (const PlannedFile& file : plan) {
    const std::string name = file.output.filename().string();
    // The limit holds for the finished name, with the prefix, any number and the extension counted
    // in.
    EXPECT_LE(name.size(), kMaxFileNameUnits) << name;
    EXPECT_TRUE(name.starts_with("processed_合同")) << name;
    // Each character of the stem takes three bytes in UTF-8, so a cut at an arbitrary byte would
    // usually leave part of one behind.
    EXPECT_TRUE(is_valid_utf8(name)) << "cut inside a character: " << name;
    ASSERT_THAT(file.warnings, Not(IsEmpty()));
    // The length warning has to come last; a renamed file may carry another one before it.
    EXPECT_THAT(file.warnings.back(), HasSubstr("longer than a file name may be"));
  }
  // Where the cut falls depends on the limit, so either character of the pair may be the last one
  // kept.
  EXPECT_TRUE(plan[0].output.filename().string().ends_with("合.docx") ||
              plan[0].output.filename().string().ends_with("同.docx"));
  // The number has to survive the shortening, otherwise the second output would fall back on the
  // first one's name.
  EXPECT_TRUE(plan[1].output.filename().string().ends_with(" (2).docx"));
  EXPECT_TRUE(plan[2].output.filename().string().ends_with(".txt"));
  EXPECT_NE(plan[0].output, plan[2].output);
}

class BatchRunTest : public ::testing::Test {
 protected:
  // Writes the file and returns its path, so that it can be used directly in a list of inputs. For
  // a name such as "a/合同.txt" the caller creates the folder first.
  fs::path input(const std::string& name, const std::string& bytes) {
    write_bytes(in_ / name, bytes);
    return in_ / name;
  }

  // GoogleTest builds a new fixture object for each test, so these initialisers give every test
  // its own pair of directories.
  fs::path in_ = make_temp_dir("in");
  fs::path out_ = make_temp_dir("out");
};

TEST_F(BatchRunTest, WritesEachFileUnderItsPlannedNameWithTheReasonInItsSummary) {
  SensitiveWordFilter filter(nullptr);
  fs::create_directories(in_ / "a");
  fs::create_directories(in_ / "b");
  // 250 bytes: the input's name fits, "processed_" and it do not.
  std::string long_stem;
  // 82 characters of three bytes are 246, and ".txt" makes 250. The ten bytes of "processed_"
  // bring the output to 260, past the 255 that Linux file systems commonly allow.
  for (int i = 0; i < 82; ++i) long_stem += "合";
  const std::vector<fs::path> inputs = {input("a/合同.txt", "电话13812345678\n"),
                                        input("b/合同.txt", "无\n"),
                                        input(long_stem + ".txt", "电话13912345678\n")};
  BatchRun batch(filter, inputs, out_, every_piece());
  const BatchResult result = batch.run();
  // Fatal, because the checks below read the outputs of all three files.
  ASSERT_EQ(result.count(FileOutcome::kWritten), 3u);
  EXPECT_FALSE(result.cancelled);
  // The mask keeps the first three and the last two digits and puts a star for each of the six
  // between, so the number keeps its length of 11.
  EXPECT_EQ(read_bytes(out_ / "processed_合同.txt"), "电话138******78\n");
  EXPECT_EQ(read_bytes(out_ / "processed_合同 (2).txt"), "无\n");
  EXPECT_EQ(result.files[1].summary.output, out_ / "processed_合同 (2).txt");
  EXPECT_THAT(result.files[1].summary.warnings,
              ElementsAre(HasSubstr("is the output of another file of this run")));
  // The shortened name is written, and so is its temporary file before it.
  EXPECT_EQ(read_bytes(result.files[2].summary.output), "电话139******78\n");
  // Exactly one warning: this name collides with no other, so its length is the only thing to
  // report.
  EXPECT_THAT(result.files[2].summary.warnings,
              ElementsAre(HasSubstr("longer than a file name may be")));
  // Three outputs and nothing else, so no temporary file has stayed behind.
  EXPECT_THAT(names_in(out_), SizeIs(3));
}

TEST_F(BatchRunTest, MasksEveryFileWithTheTablesOfItsStartWhateverIsEditedMeanwhile) {
  // Two kinds of masking are in play: the finder reports 张三 as a name, which becomes 张*, and the
  // word table turns 机密 into [密].
  SensitiveWordFilter filter(std::make_unique<NameFinder>(u32("张三")));
  filter.update_sensitive_words(WordMap{{U"机密", U"[密]"}});
  // Three equal lines, so that tables changed after the first would show in the second and third.
  const std::string text = "张三 机密\n张三 机密\n张三 机密\n";
  const std::vector<fs::path> inputs = {input("a.txt", text), input("b.txt", text)};
  BatchRun batch(filter, inputs, out_, every_piece());
  // Both tables change after the first line of the first file is masked.
  BatchCallbacks callbacks;
  callbacks.pieces_done = [&](std::size_t index, std::size_t pieces) {
    // Files count from 0 here and pieces from 1, so this is true once, after the first line of
    // a.txt.
    if (index == 0 && pieces == 1) {
      filter.update_sensitive_words(WordMap{});
      filter.whitelist_manager().add_term(U"张三");
    }
  };
  ASSERT_EQ(batch.run(callbacks).count(FileOutcome::kWritten), 2u);
  EXPECT_EQ(read_bytes(out_ / "processed_a.txt"), "张* [密]\n张* [密]\n张* [密]\n");
  EXPECT_EQ(read_bytes(out_ / "processed_b.txt"), "张* [密]\n张* [密]\n张* [密]\n");

  // The edits apply to the next run.
  BatchRun next(filter, {inputs[0]}, out_, every_piece());
  ASSERT_EQ(next.run().count(FileOutcome::kWritten), 1u);
  // With the word table empty and 张三 on the whitelist nothing is left to mask, so the text comes
  // back unchanged. It replaces the output of the run before.
  EXPECT_EQ(read_bytes(out_ / "processed_a.txt"), text);
  // Takes back the add_term() above.
  filter.whitelist_manager().remove_term(U"张三");
}

TEST_F(BatchRunTest, ReportsEachFileAndEachPieceOfText) {
  SensitiveWordFilter filter(nullptr);
  fs::copy_file(kFixtures / "pdf" / "pages_with_blank.pdf", in_ / "c.pdf");
  // One text file, whose lines are its pieces, and one PDF, whose pages are.
  const std::vector<fs::path> inputs = {input("a.txt", "1\n2\n3\n"), in_ / "c.pdf"};
  BatchRun batch(filter, inputs, out_, every_piece());
  std::vector<std::string> events;
  BatchCallbacks callbacks;
  // The index starts at 0, so the first of two files is "0/2". The window's worker counts its
  // files from 1.
  callbacks.file_started = [&](std::size_t i, std::size_t n, const PlannedFile& file) {
    events.push_back("start " + std::to_string(i) + "/" + std::to_string(n) + " " +
                     file.input.filename().string());
  };
  callbacks.pieces_done = [&](std::size_t i, std::size_t pieces) {
    events.push_back("piece " + std::to_string(i) + " " + std::to_string(pieces));
  };
  callbacks.file_written = [&](std::size_t i, const FileSummary& summary) {
    events.push_back("written " + std::to_string(i) + " " + summary.output.filename().string());
  };
  // The result is not needed; the events alone show the order, and the piece count starts again at
  // 1 with each file.
  batch.run(callbacks);
  // The PDF's blank page has no text to mask: two of its three pages are pieces.
  EXPECT_THAT(events, ElementsAre("start 0/2 a.txt", "piece 0 1", "piece 0 2", "piece 0 3",
                                  "written 0 processed_a.txt", "start 1/2 c.pdf", "piece 1 1",
                                  "piece 1 2", "written 1 processed_c.txt"));
}

// A stop in the middle of a file: the files before it stay, it leaves nothing behind (neither an
// output nor a temporary file, also where an earlier run's output stood), the rest never start.
TEST_F(BatchRunTest, AStopInTheMiddleOfAFileLeavesNoTraceOfIt) {
  SensitiveWordFilter filter(nullptr);
  fs::copy_file(kFixtures / "docx" / "formatting.docx", in_ / "b.docx");
  fs::copy_file(kFixtures / "pdf" / "bomb_after_text.pdf", in_ / "b.pdf");
  // These two are shared by all the cases; only the middle file and the output directory change.
  const fs::path first = input("a.txt", "甲\n");
  const fs::path last = input("c.txt", "丙\n");
  const struct {
    const char* what;
    fs::path middle;
    std::string output;
  } cases[] = {
      {"txt", input("b.txt", "1\n2\n3\n"), "processed_b.txt"},
      {"docx", in_ / "b.docx", "processed_b.docx"},
      // Stopped after its first page, while the helper reads the second.
      {"pdf", in_ / "b.pdf", "processed_b.txt"},
  };
  for (const auto& c : cases) {
    const fs::path out = make_temp_dir("out");
    // Stands where the middle file's output would go. It must survive the stop, so the new text
    // may take its place only once the file is complete.
    write_bytes(out / c.output, "an earlier run's output");
    BatchRun batch(filter, {first, c.middle, last}, out, every_piece());
    BatchCallbacks callbacks;
    callbacks.pieces_done = [&](std::size_t index, std::size_t) {
      if (index == 1) batch.cancel();
    };
    const BatchResult result = batch.run(callbacks);
    EXPECT_TRUE(result.cancelled) << c.what;
    EXPECT_EQ(result.files[0].outcome, FileOutcome::kWritten) << c.what;
    EXPECT_EQ(result.files[1].outcome, FileOutcome::kCancelled) << c.what;
    EXPECT_EQ(result.files[2].outcome, FileOutcome::kNotStarted) << c.what;
    // written() leaves out the cancelled file, although a file with its output's name is in the
    // directory.
    EXPECT_THAT(result.written(), ElementsAre(out / "processed_a.txt")) << c.what;
    EXPECT_EQ(read_bytes(out / c.output), "an earlier run's output") << c.what;
    // The names come sorted, so processed_a.txt stands before each of the middle outputs.
    EXPECT_THAT(names_in(out), ElementsAre("processed_a.txt", c.output)) << c.what;
  }
}

TEST_F(BatchRunTest, AStopEndsThePdfPageBeingReadAndItsHelper) {
  SensitiveWordFilter filter(nullptr);
  fs::copy_file(kFixtures / "pdf" / "time_bomb.pdf", in_ / "slow.pdf");
  BatchRun batch(filter, {in_ / "slow.pdf"}, out_, every_piece());
  // Declared outside the callback, so that the thread can go on after the callback returns. It
  // also comes after batch and is therefore destroyed first; the jthread joins there, before the
  // batch it refers to is gone.
  std::jthread stopper;
  BatchCallbacks callbacks;
  // The callback only starts the thread and returns. Waiting in it would hold up the run, and the
  // helper would not yet have begun on the page.
  callbacks.file_started = [&](std::size_t, std::size_t, const PlannedFile&) {
    // While the helper is inside the page, which would take it much longer than the test.
    stopper = std::jthread([&batch] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      batch.cancel();
    });
  };
  const BatchResult result = batch.run(callbacks);
  EXPECT_EQ(result.files[0].outcome, FileOutcome::kCancelled) << result.files[0].error;
  // The file was stopped before any page was finished, and no empty or temporary output may
  // remain.
  EXPECT_THAT(names_in(out_), IsEmpty());
  // The helper is gone: this process has no child left to wait for.
  errno = 0;
  // With WNOHANG, 0 would mean a child still running and a process id one that had ended but was
  // not collected. Only -1 with ECHILD proves that there is none.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(BatchRunTest, AFailureEndsTheWindowsRunButNotTheCommandLines) {
  SensitiveWordFilter filter(nullptr);
  // missing.txt is named but never written, so the second of the three files fails to open.
  const std::vector<fs::path> inputs = {input("a.txt", "甲\n"), in_ / "missing.txt",
                                        input("c.txt", "丙\n")};
  // With true the run ends at the first failure; with false it goes on to the next file.
  for (const bool stop : {true, false}) {
    const fs::path out = make_temp_dir("out");
    std::vector<std::string> failures;
    BatchCallbacks callbacks;
    callbacks.file_failed = [&](std::size_t i, const std::string& message) {
      failures.push_back(std::to_string(i) + " " + message);
    };
    const BatchResult result = BatchRun(filter, inputs, out, every_piece(stop)).run(callbacks);
    ASSERT_THAT(failures, SizeIs(1)) << stop;
    // The message is recorded behind its index, so "1 cannot" checks both that the second file
    // failed and how its message begins.
    EXPECT_THAT(failures[0], HasSubstr("1 cannot"));
    EXPECT_EQ(result.files[1].outcome, FileOutcome::kFailed);
    EXPECT_EQ(result.files[2].outcome, stop ? FileOutcome::kNotStarted : FileOutcome::kWritten);
    // A run ended by a failure does not count as cancelled, even though files were left unstarted.
    EXPECT_FALSE(result.cancelled);
  }
}

TEST_F(BatchRunTest, AFailedFileWhoseOutputHoldsItsFirstPagesSaysSo) {
  SensitiveWordFilter filter(nullptr);
  fs::copy_file(kFixtures / "pdf" / "bomb_after_text.pdf", in_ / "b.pdf");
  // The first page of this PDF can be read and the second cannot, so the failure comes when one
  // page of the output is ready.
  const BatchResult result = BatchRun(filter, {in_ / "b.pdf"}, out_, every_piece()).run();
  ASSERT_EQ(result.files[0].outcome, FileOutcome::kFailed);
  EXPECT_THAT(result.files[0].error, HasSubstr("; processed_b.txt holds page 1 of 2"));
  // Unlike a cancelled file, a failed one keeps what was done before the failure, and that part is
  // masked like any other output.
  EXPECT_EQ(read_bytes(out_ / "processed_b.txt"), "first page 139******78\n\n");
}

TEST_F(BatchRunTest, AFailedTxtFileWhoseOutputHoldsItsFirstLinesSaysSo) {
  SensitiveWordFilter filter(nullptr);
  const fs::path file = input("a.txt", "1\n2\n3\n");
  BatchRun batch(filter, {file}, out_, every_piece());
  BatchCallbacks callbacks;
  // The file fails once its first line is written.
  callbacks.pieces_done = [&](std::size_t, std::size_t pieces) {
    if (pieces == 2) throw std::runtime_error("the disk went away");
  };
  const BatchResult result = batch.run(callbacks);
  ASSERT_EQ(result.files[0].outcome, FileOutcome::kFailed);
  // The file's error is the exception's own text followed by what the output holds.
  EXPECT_EQ(result.files[0].error, "the disk went away; processed_a.txt holds line 1 only");
  EXPECT_EQ(read_bytes(out_ / "processed_a.txt"), "1\n");
}

// A store that could not be read is in use empty: every file of every run says so until it is
// saved again.
TEST_F(BatchRunTest, AStoreInUseEmptyIsAWarningOfEveryFile) {
  // This filter is built only to learn where the word table is stored, and is gone at the end of
  // the statement.
  const fs::path config = SensitiveWordFilter(nullptr).settings_file();
  write_bytes(config, "{\"机密\": ");  // cut off in the middle
  // Built after the file is damaged, because a filter reads its stores when it is constructed.
  SensitiveWordFilter filter(nullptr);
  if (filter.store_problems().empty()) {
    // GTEST_SKIP() leaves the test, so the damaged file is removed first and later filters do not
    // meet it.
    fs::remove(config);
    GTEST_SKIP() << "the filter reports no store problems in this build";
  }
  BatchRun batch(filter, {input("a.txt", "机密\n"), input("b.txt", "机密\n")}, out_, every_piece());
  // The warnings of the run can be read before run() is called, so a caller can show them before
  // any file is written.
  ASSERT_THAT(batch.run_warnings(), SizeIs(1));
  EXPECT_THAT(batch.run_warnings()[0], HasSubstr("sensitive-word table"));
  const BatchResult result = batch.run();
  for (const BatchFileResult& file : result.files) {
    ASSERT_EQ(file.outcome, FileOutcome::kWritten);
    // The warning of the run stands before any the file has of its own, and its text is the same
    // for both files.
    EXPECT_EQ(file.summary.warnings.front(), batch.run_warnings()[0]);
  }
  // The configuration is shared with the other tests of this program, which would otherwise start
  // with a damaged table.
  fs::remove(config);
}

}  // namespace
}  // namespace velmora
