// SPDX-License-Identifier: AGPL-3.0-or-later
// The window plan and the batched running of windows, with a scripted back end.
#include "ai/window_schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Checks how a token sequence is cut into overlapping windows of at most 512 ids and how those
// windows are run in batches. Plans are compared with tables of first id and length, where the id
// count includes the two special tokens. For the running part a scripted back end fails on chosen
// window starts; run_windows hands it a batch, then has each window either read or reported as
// failed, and the tests compare the recorded starts in order.
struct PlanCase {
  std::size_t ids;
  std::size_t step;
  std::vector<Window> windows;
};

// For 1000 ids at step 128 the window at 384 ends at 896, so one more starts at 512 and takes the
// remaining 488. Nothing starts at 640, since the end has been reached.
TEST(WindowScheduleTest, PlanRunsUpToTheFirstWindowThatReachesTheEnd) {
  const std::vector<PlanCase> cases = {
      {0, 128, {}},
      {2, 128, {}},  // the two special tokens only
      {3, 128, {{0, 3}}},
      {512, 128, {{0, 512}}},
      {513, 128, {{0, 512}, {128, 385}}},
      {600, 128, {{0, 512}, {128, 472}}},
      {1000, 128, {{0, 512}, {128, 512}, {256, 512}, {384, 512}, {512, 488}}},
      {512, 256, {{0, 512}}},
      {1000, 256, {{0, 512}, {256, 512}, {512, 488}}},
      {1024, 256, {{0, 512}, {256, 512}, {512, 512}}},
      {1025, 256, {{0, 512}, {256, 512}, {512, 512}, {768, 257}}},
  };
  for (const PlanCase& c : cases) {
    EXPECT_THAT(plan_windows(c.ids, c.step), ElementsAreArray(c.windows))
        << c.ids << " ids, step " << c.step;
  }
}

TEST(WindowScheduleTest, EveryInnerTokenIsReadAsOftenAsTheStepPromises) {
  // Away from the ends a token is read in 512 / step windows, or one fewer where it falls on a
  // window's first or last position; one of its windows gives it at least 128 ids of context on
  // each side.
  for (const std::size_t step : {WindowSchedule::default_step, WindowSchedule::fast_step}) {
    const std::size_t ids = 5000;
    std::vector<std::size_t> reads(ids, 0);
    std::vector<std::size_t> best_context(ids, 0);
    for (const Window& w : plan_windows(ids, step)) {
      // The first and last positions do not count as reads. At step 256 a token at position 256 of
      // one window is at position 0 of the next, which leaves one read, the lower bound below.
      for (std::size_t p = 1; p + 1 < w.length; ++p) {
        ++reads[w.start + p];
        // Context is the distance to the nearer edge. At step 256 a token at position 128 has
        // min(128, 383) = 128, and 127 at position 384 of the window before, so the bound is just
        // met.
        best_context[w.start + p] =
            std::max(best_context[w.start + p], std::min(p, w.length - 1 - p));
      }
    }
    for (std::size_t t = 512; t + 512 < ids; ++t) {
      ASSERT_LE(reads[t], 512 / step) << "token " << t << ", step " << step;
      ASSERT_GE(reads[t], 512 / step - 1) << "token " << t << ", step " << step;
      ASSERT_GE(best_context[t], 128u) << "token " << t << ", step " << step;
    }
    for (std::size_t t = 1; t + 1 < ids; ++t) ASSERT_GE(reads[t], 1u) << t;
  }
}

// A step of 0 would never advance, and one of 513 would leave id 512 in no window.
TEST(WindowScheduleTest, StepsOutsideTheWindowAreRefused) {
  EXPECT_THROW(plan_windows(1000, 0), std::invalid_argument);
  EXPECT_THROW(plan_windows(1000, 513), std::invalid_argument);
  EXPECT_TRUE(is_supported_window_step(128));
  EXPECT_TRUE(is_supported_window_step(256));
  EXPECT_FALSE(is_supported_window_step(512));
}

// A back end whose runs fail when a batch holds one of the failing window starts; it records
// every run and every window read.
struct ScriptedRunner {
  std::set<std::size_t> failing_starts;
  std::vector<std::vector<Window>> runs;  // every run attempted, failed ones included
  std::vector<Window> read;
  std::vector<std::size_t> failed;

  // The callbacks hold a pointer to this object, so it must outlive the run.
  WindowRunner runner() {
    WindowRunner r;
    r.run = [this](std::span<const Window> batch) {
      // Recorded before the check, so that a batch that throws is counted too.
      runs.emplace_back(batch.begin(), batch.end());
      for (const Window& w : batch) {
        if (failing_starts.count(w.start)) throw std::runtime_error("bad window");
      }
    };
    r.read = [this](std::size_t index, const Window& w) {
      // The index is the window's place in the latest batch, so reading has to come before the
      // next run.
      EXPECT_EQ(runs.back()[index], w);
      read.push_back(w);
    };
    r.failed = [this](const Window& w, const std::exception& e) {
      EXPECT_STREQ(e.what(), "bad window");
      failed.push_back(w.start);
    };
    return r;
  }
};

std::vector<std::size_t> starts(const std::vector<Window>& windows) {
  std::vector<std::size_t> out;
  for (const Window& w : windows) out.push_back(w.start);
  return out;
}

std::vector<std::size_t> batch_sizes(const std::vector<std::vector<Window>>& runs) {
  std::vector<std::size_t> out;
  for (const auto& run : runs) out.push_back(run.size());
  return out;
}

TEST(WindowScheduleTest, WindowsOfEqualLengthRunTogetherAndTheShortLastOneAlone) {
  ScriptedRunner script;
  // 1500 ids: eight full windows (0 to 896) and a last one of 476 ids at 1024.
  run_windows(1500, {.step = 128, .batch_size = 3}, script.runner());
  // The third batch has room for one more window, yet the 476-id one is not added to it.
  EXPECT_THAT(batch_sizes(script.runs), ElementsAre(3, 3, 2, 1));
  EXPECT_THAT(starts(script.read), ElementsAre(0, 128, 256, 384, 512, 640, 768, 896, 1024));
  EXPECT_THAT(script.failed, IsEmpty());
}

struct FailureCase {
  const char* name;
  std::size_t ids;
  std::set<std::size_t> failing;
  std::vector<std::size_t> read;
  std::vector<std::size_t> failed;
};

// When the last window fails, later starts are tried one step apart. With 898 ids the plan ends at
// 512; after that fails, 640 and 768 are tried with 258 and 130 ids, and 896 would hold only 2.
// With 700 ids the plan is 0, 128 and 256, and the starts from 384 to 640 are such retries.
TEST(WindowScheduleTest, FailedBatchesAreRunAgainWindowByWindow) {
  const std::vector<FailureCase> cases = {
      {"one bad window in a batch", 1000, {128}, {0, 256, 384, 512}, {128}},
      {"the last window fails: the tail is tried from later starts",
       1000,
       {512},
       {0, 128, 256, 384, 640},
       {512}},
      {"the tail fails down to the last start",
       1000,
       {512, 640, 768, 896},
       {0, 128, 256, 384},
       {512, 640, 768, 896}},
      {"a tail of 2 ids is not tried",
       898,
       {384, 512, 640, 768},
       {0, 128, 256},
       {384, 512, 640, 768}},
      {"every window fails", 700, {0, 128, 256, 384, 512, 640}, {}, {0, 128, 256, 384, 512, 640}},
  };
  for (const FailureCase& c : cases) {
    // The batch size may change how often windows run, but not which are read or failed, nor their
    // order.
    for (const std::size_t batch : {1, 2, 4, 16}) {
      SCOPED_TRACE(std::string(c.name) + ", batches of " + std::to_string(batch));
      ScriptedRunner script;
      script.failing_starts = c.failing;
      run_windows(c.ids, {.step = 128, .batch_size = batch}, script.runner());
      EXPECT_THAT(starts(script.read), ElementsAreArray(c.read));
      EXPECT_THAT(script.failed, ElementsAreArray(c.failed));
    }
  }
}

TEST(WindowScheduleTest, FailureWhileReadingPassesOn) {
  ScriptedRunner script;
  WindowRunner runner = script.runner();
  runner.read = [](std::size_t, const Window&) { throw std::logic_error("scores of no use"); };
  EXPECT_THROW(run_windows(1000, {.step = 128, .batch_size = 4}, runner), std::logic_error);
  EXPECT_THAT(batch_sizes(script.runs), ElementsAre(4));  // not run again window by window
}

}  // namespace
}  // namespace velmora
