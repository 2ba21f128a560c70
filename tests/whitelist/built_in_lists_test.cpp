// SPDX-License-Identifier: AGPL-3.0-or-later
// The built-in lists shipped among the resources: each must load, and every entry must be able
// to match (a term with outer whitespace never equals a trimmed text).
#include <filesystem>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/directories.h"
#include "common/json_file.h"
#include "common/logger.h"
#include "common/text.h"
#include "support/test_support.h"
#include "whitelist/whitelist_manager.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::u32;

// Examines the shipped lists in two ways: parsed directly and checked term by term, then loaded
// through WhitelistManager and queried. The direct parse also supplies the numbers expected in the
// manager's log lines. Those numbers are element counts, so they include whatever elements a file
// holds, not just distinct terms.
StringArray read_list(const fs::path& file) {
  return parse_string_array(read_file_bytes(file), file);
}

TEST(BuiltInLists, EveryEntryIsADistinctMatchableText) {
  for (const char* name : {"historical_figures.json", "legal_whitelist.json"}) {
    const fs::path file = resources_dir() / name;
    const StringArray list = read_list(file);
    ASSERT_TRUE(list.is_array) << file;
    // `strings` holds only the text elements and `element_count` counts all of them: an array of
    // one text and one number would give 1 against 2.
    EXPECT_EQ(list.strings.size(), list.element_count) << file << ": non-text elements";
    std::set<std::u32string> seen;
    for (const auto& term : list.strings) {
      EXPECT_EQ(trim(term), term) << test::u8(term);
      EXPECT_FALSE(term.empty()) << file;
      // insert() returns false in `second` when the term was already there.
      EXPECT_TRUE(seen.insert(term).second) << "repeated: " << test::u8(term);
    }
  }
}

TEST(BuiltInLists, HoldWellKnownNamesAndBodies) {
  const StringArray figures = read_list(resources_dir() / "historical_figures.json");
  EXPECT_GE(figures.strings.size(), 300u);
  const StringArray legal = read_list(resources_dir() / "legal_whitelist.json");
  setup_logger();
  // Must come before the manager is built, since it logs while loading and the checks below index
  // its two records from 0.
  memory_handler().clear();
  WhitelistManager manager;  // the real resources, as the program reads them
  for (const char* term :
       {"孔子", "秦始皇", "李白", "诸葛亮", "最高人民法院", "最高人民检察院", "全国人民代表大会",
        "全国人民代表大会常务委员会", "国务院", "公安部", "司法部"}) {
    EXPECT_TRUE(manager.is_whitelisted(u32(term))) << term;
  }
  const auto records = memory_handler().log_records();
  ASSERT_EQ(records.size(), 2u);
  // Only the end is compared, because a record begins with a time stamp that differs from run to
  // run.
  EXPECT_THAT(records[0],
              ::testing::EndsWith(" - INFO - Loaded " + std::to_string(figures.element_count) +
                                  " historical figures from system whitelist"));
  EXPECT_THAT(records[1],
              ::testing::EndsWith(" - INFO - Loaded " + std::to_string(legal.element_count) +
                                  " legal entities from system whitelist"));
}

}  // namespace
}  // namespace velmora
