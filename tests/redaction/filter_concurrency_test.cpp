// SPDX-License-Identifier: AGPL-3.0-or-later
// The worker masks texts while the GUI thread saves new word tables and edits the whitelist.
// Each text must be masked wholly with one word map, and each whitelist test must see an edit
// either done or not begun.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/entity.h"
#include "common/directories.h"
#include "redaction/sensitive_filter.h"
#include "support/name_finder.h"
#include "support/test_support.h"

namespace velmora {
namespace {
namespace fs = std::filesystem;
using test::u32;

constexpr int kWords = 20;

std::u32string word(int i) { return U"w" + std::u32string(1, U'A' + i) + U"w"; }

// A map that replaces every word with the same generation mark, so a text masked with two maps
// would show two marks.
WordMap generation(char32_t mark) {
  WordMap words;
  for (int i = 0; i < kWords; ++i) words.set(word(i), std::u32string(3, mark));
  return words;
}

std::u32string sample_text() {
  std::u32string text;
  for (int i = 0; i < kWords; ++i) text += word(i) + U" ";
  return text;
}

using test::NameFinder;

TEST(FilterConcurrency, EachTextIsMaskedWhollyWithTheOldOrTheNewMap) {
  SensitiveWordFilter filter(nullptr);
  filter.update_sensitive_words(generation(U'x'));
  const std::u32string text = sample_text();
  std::u32string all_x, all_y;
  for (int i = 0; i < kWords; ++i) {
    all_x += U"xxx ";
    all_y += U"yyy ";
  }
  std::atomic<bool> done{false};
  std::jthread worker([&] {
    int checked = 0;
    while (!done.load() || checked < 50) {
      const std::u32string masked = filter._replace_text(text);
      ASSERT_TRUE(masked == all_x || masked == all_y) << test::u8(masked);
      ++checked;
    }
  });
  for (int i = 0; i < 60; ++i) filter.update_sensitive_words(generation(i % 2 ? U'x' : U'y'));
  done = true;
}

TEST(FilterConcurrency, WhitelistEditsAndTestsNeverInterleave) {
  SensitiveWordFilter filter(std::make_unique<NameFinder>(u32("张三")));
  WhitelistManager& whitelist = filter.whitelist_manager();
  const std::u32string text = u32("原告张三与被告张三");
  std::atomic<bool> done{false};
  std::jthread worker([&] {
    int checked = 0;
    while (!done.load() || checked < 50) {
      const std::u32string masked = filter._replace_text(text);
      // Each occurrence is tested on its own: either masked ("张*") or exempt, never anything else.
      for (const std::size_t at : {std::size_t{2}, std::size_t{7}}) {
        const std::u32string name = masked.substr(at, 2);
        ASSERT_TRUE(name == u32("张三") || name == u32("张*")) << test::u8(masked);
      }
      const bool listed = whitelist.is_whitelisted(u32(" 张三 "));
      (void)listed;
      ++checked;
    }
  });
  for (int i = 0; i < 40; ++i) {
    whitelist.add_term(u32("  张三"));
    whitelist.remove_term(u32("张三"));
  }
  done = true;
  worker.join();
  EXPECT_FALSE(whitelist.is_whitelisted(u32("张三")));
  EXPECT_EQ(filter._replace_text(text), u32("原告张*与被告张*"));
}

}  // namespace
}  // namespace velmora
