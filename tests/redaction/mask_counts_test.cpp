// SPDX-License-Identifier: AGPL-3.0-or-later
// The masking summary: what each stage of the pipeline replaced, counted by kind, and the one log
// line per file that reports it without repeating any masked text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/logger.h"
#include "redaction/mask_counts.h"
#include "redaction/sensitive_filter.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::make_temp_dir;
using test::u32;
using test::write_bytes;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Reports, for every text, the entities whose text occurs in it.
class FindingRecognizer : public EntityRecognizer {
 public:
  // Each pair is the text to look for, in UTF-8, and the entity type to report for it.
  explicit FindingRecognizer(std::vector<std::pair<std::string, std::string>> names)
      : names_(std::move(names)) {}
  bool enabled() const override { return true; }
  // Searches for one name after another, so the result is grouped by name in list order, not
  // sorted by position. For 张三与张三 it gives the ranges 0 to 2 and 3 to 5. The search resumes one
  // character after each hit, so overlapping hits of one name would be reported as well.
  std::vector<Entity> extract(const std::u32string& text) override {
    std::vector<Entity> found;
    for (const auto& [name, type] : names_) {
      const std::u32string n = u32(name);
      for (std::size_t at = text.find(n); at != std::u32string::npos; at = text.find(n, at + 1)) {
        found.push_back({n, type, at, at + n.size()});
      }
    }
    return found;
  }

 private:
  std::vector<std::pair<std::string, std::string>> names_;
};

using Counts = std::map<std::string, std::size_t>;

// `entries()` also lists kinds with a count of zero; dropping them lets a case name just the kinds
// it expects. The map sorts by kind, so report order has to be checked on `entries()` directly.
Counts nonzero(const MaskCounts& counts) {
  Counts out;
  for (const auto& [kind, n] : counts.entries()) {
    if (n) out[kind] = n;
  }
  return out;
}

class MaskCountsTest : public ::testing::Test {
 protected:
  // Gives each test a fresh filter with something for every stage. Two entries are there to be
  // left alone: 李四 is whitelisted, and 北京 is reported with the type address, which the entity
  // stage does not mask.
  void SetUp() override {
    filter_ = std::make_unique<SensitiveWordFilter>(std::make_unique<FindingRecognizer>(
        std::vector<std::pair<std::string, std::string>>{{"张三", "name"},
                                                         {"青禾科技有限公司", "company"},
                                                         {"红十字会", "organization"},
                                                         {"北京", "address"},
                                                         {"李四", "name"}}));
    filter_->whitelist_manager().add_term(U"李四");
    filter_->update_sensitive_words(WordMap{{U"机密", U""}, {U"aa", U"b"}});
  }
  std::unique_ptr<SensitiveWordFilter> filter_;
};

// Counts are replacements, not distinct words: "aaa aa" gives 2 for the word aa, since the first
// match uses up two of the three letters and the single one left over does not match. In the 住址
// case the recognizer also reports 北京, yet address stays at 1, because that count comes from the
// pattern rule alone.
TEST_F(MaskCountsTest, CountsWhatEachStageReplacedByKind) {
  struct Case {
    const char* text;
    Counts expected;
  };
  const std::vector<Case> cases = {
      {"普通的一句话", {}},
      {"", {}},
      {"电话13812345678或13912345678", {{"phone", 2}}},
      // identity_card comes before phone, which would take a piece of a 1990s number.
      {"身份证号：110105199003071234", {{"identity_card", 1}}},
      {"身份证11010520050307123X", {{"identity_card", 1}}},
      {"卡号 6222021234567890123", {{"bank_card", 1}}},
      {"邮箱 zhangsan@example.com", {{"email", 1}}},
      {"Engineering Department", {{"passport", 2}}},
      {"上级法院与下级法院", {{"court", 2}}},
      {"案号：（2023）京0105民初12345号", {{"case_id", 1}}},
      {"MAC: AA:BB:CC:DD:EE:FF", {{"mac_address", 1}}},
      {"住址：北京市朝阳区建国路88号3单元502室", {{"address", 1}}},
      {"代码：52440000K1234567XR", {{"company_id", 1}}},
      {"本合同为机密文件，机密", {{"word_table", 2}}},
      {"aaa aa", {{"word_table", 2}}},
      // Entities of the four types count under their type; whitelisted ones and other types not.
      {"张三与张三", {{"name", 2}}},
      {"由青禾科技有限公司提供", {{"company", 1}}},
      {"红十字会捐款", {{"organization", 1}}},
      {"李四去了北京", {}},
      // Each stage sees what the one before left: the masked name no longer matches the word
      // table, which still finds its own word.
      {"张三签署了机密合同，电话13812345678", {{"name", 1}, {"word_table", 1}, {"phone", 1}}},
  };
  for (const auto& c : cases) {
    // Made anew for each case, because `_replace_text` adds to the counts it is given and does not
    // reset them.
    MaskCounts counts;
    const std::u32string masked = filter_->_replace_text(u32(c.text), &counts);
    EXPECT_EQ(nonzero(counts), c.expected) << c.text;
    // Counting changes nothing in the result.
    EXPECT_EQ(masked, filter_->_replace_text(u32(c.text))) << c.text;
  }
}

// The first text adds one phone, the second one name and one phone, so the same object ends at two
// phones, one name and a total of 3.
TEST_F(MaskCountsTest, CountsAddUpOverCallsAndListEveryKindInReportOrder) {
  MaskCounts counts;
  filter_->_replace_text(u32("电话13812345678"), &counts);
  filter_->_replace_text(u32("张三 13912345678"), &counts);
  EXPECT_EQ(nonzero(counts), (Counts{{"name", 1}, {"phone", 2}}));
  EXPECT_EQ(counts.total(), 3u);

  // A vector, since the order is what is being checked: entity types first, then the word table,
  // then the pattern rules. All fifteen kinds appear although just two of them were counted.
  std::vector<std::string> kinds;
  for (const auto& [kind, n] : counts.entries()) kinds.push_back(kind);
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"name", "organization", "company", "government", "word_table",
                                      "email", "identity_card", "bank_card", "phone", "passport",
                                      "court", "case_id", "mac_address", "address", "company_id"}));
  // The description follows report order and leaves out kinds with a zero count; with none left it
  // reads "nothing".
  EXPECT_EQ(describe_counts(counts), "1 name, 2 phone");
  EXPECT_EQ(describe_counts(MaskCounts()), "nothing");
}

// The counts are for the whole file, not for a line: the two phone numbers stand on the first and
// last lines and are reported together as 2.
TEST_F(MaskCountsTest, ProcessFileGivesTheFileCountsAndLogsThemOnceWithoutText) {
  const fs::path dir = make_temp_dir("summary");
  write_bytes(dir / "合同.txt",
              "甲方张三，电话13812345678\n乙方青禾科技有限公司，机密\n邮箱 zhangsan@example.com\n"
              "备用13912345678\n");
  write_bytes(dir / "empty.txt", "无\n");
  setup_logger();
  // Cleared after the logger is set up, so that the record indexes below start with the first
  // file's lines.
  memory_handler().clear();

  FileSummary summary;
  const fs::path written = filter_->process_file(dir / "合同.txt", dir / "out", &summary);
  EXPECT_EQ(summary.input, dir / "合同.txt");
  EXPECT_EQ(summary.output, written);
  EXPECT_EQ(written, dir / "out" / "processed_合同.txt");
  EXPECT_EQ(nonzero(summary.counts),
            (Counts{{"name", 1}, {"company", 1}, {"word_table", 1}, {"email", 1}, {"phone", 2}}));
  EXPECT_TRUE(summary.warnings.empty());

  // Called without a summary, to show that the log line does not depend on the caller asking for
  // one.
  filter_->process_file(dir / "empty.txt", dir / "out");
  const auto records = memory_handler().log_records();
  // Each .txt file also names the charset it was read in.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_THAT(records[0], EndsWith(" - INFO - Reading 合同.txt as utf-8 (detected: UTF-8, "
                                   "confidence 1.00)"));
  EXPECT_THAT(records[1], EndsWith(" - INFO - Masked in processed_合同.txt: 1 name, 1 company, "
                                   "1 word_table, 1 email, 2 phone"));
  EXPECT_THAT(records[2], EndsWith(" - INFO - Reading empty.txt as utf-8 (detected: UTF-8, "
                                   "confidence 1.00)"));
  EXPECT_THAT(records[3], EndsWith(" - INFO - Masked in processed_empty.txt: nothing"));
  // 青禾 and zhangsan are just parts of the masked values, so a fragment of the company name or the
  // email address in the log fails the test too.
  for (const char* plain : {"张三", "13812345678", "青禾", "机密", "zhangsan"}) {
    EXPECT_THAT(memory_handler().get_logs(), Not(HasSubstr(plain))) << plain;
  }
}

TEST_F(MaskCountsTest, AFailedFileLogsNoSummaryAndLeavesTheCallersAlone) {
  const fs::path dir = make_temp_dir("summary-fail");
  setup_logger();
  FileSummary summary;
  // A marker put in beforehand: if the failing call reset or refilled the caller's summary, it
  // would be lost or have company.
  summary.warnings.push_back("kept");
  memory_handler().clear();
  // The input was never created, so the call fails before there is anything to report. It must
  // throw, leave `summary` as it was and write no "Masked in" line, which would read as if the
  // file had been processed.
  EXPECT_THROW(filter_->process_file(dir / "missing.docx", dir, &summary), std::runtime_error);
  EXPECT_EQ(summary.warnings, std::vector<std::string>{"kept"});
  EXPECT_THAT(memory_handler().get_logs(), Not(HasSubstr("Masked in")));
}

}  // namespace
}  // namespace velmora
