// SPDX-License-Identifier: AGPL-3.0-or-later
#include "common/thread_scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace velmora {
namespace {

std::atomic<int> made{0};
std::atomic<int> destroyed{0};

struct Counted {
  Counted() { ++made; }
  ~Counted() { ++destroyed; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  int uses = 0;
  std::vector<int> buffer;
};

// Each thread has its own, made on first use and destroyed, once, when the thread ends; the main
// thread's is still held when the program ends.
TEST(ThreadScratch, EachThreadHasItsOwnAndItEndsWithTheThread) {
  Counted& main_thread = thread_scratch<Counted>();
  main_thread.buffer.assign(100, 7);
  made = 0;
  destroyed = 0;
  constexpr int kThreads = 64;
  for (int i = 0; i < kThreads; ++i) {
    std::thread([] {
      Counted& scratch = thread_scratch<Counted>();
      scratch.buffer.assign(1000, 1);
      ++scratch.uses;
      EXPECT_EQ(&thread_scratch<Counted>(), &scratch);
      EXPECT_EQ(scratch.uses, 1);
    }).join();
  }
  EXPECT_EQ(made.load(), kThreads);
  EXPECT_EQ(destroyed.load(), kThreads);
  EXPECT_EQ(&thread_scratch<Counted>(), &main_thread);
  EXPECT_EQ(main_thread.buffer.size(), 100u);
}

}  // namespace
}  // namespace velmora
