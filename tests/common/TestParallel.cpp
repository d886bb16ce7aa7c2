// The parallel loop: every index exactly once, the chunk rules, errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "common/TaviError.h"
#include "common/TaviParallel.h"

namespace {

using TChunks = std::vector<std::pair<int, int>>;

TChunks RunAndCollect(int threads, int first, int last, int minChunk,
                      std::set<std::thread::id>* ids = nullptr) {
  TChunks chunks;
  std::mutex lock;
  ParallelForThreads(
      threads, first, last,
      [&](int from, int to) {
        std::lock_guard<std::mutex> g(lock);
        chunks.emplace_back(from, to);
        if (ids) ids->insert(std::this_thread::get_id());
      },
      minChunk);
  std::sort(chunks.begin(), chunks.end());
  return chunks;
}

}  // namespace

TEST(ParallelLoop, PlanFollowsTheChunkRules) {
  struct TCase {
    int Count, MinChunk, Threads, Workers, Chunk;
  } cases[] = {
      {1000, 8, 4, 4, 62},                       // 1000 div 16
      {1000, 100, 4, 4, 100},                    // the minimum chunk wins
      {1, 1, 4, 1, 1},                           // one element: the caller alone
      {15, 8, 4, 1, 1},                          // fewer than two minimum chunks
      {16, 8, 4, 2, 8},       {10, 0, 4, 4, 1},  // minimum chunk 0 counts as 1
  };
  for (const TCase& c : cases) {
    TTaviLoopPlan plan = LoopPlan(c.Count, c.MinChunk, c.Threads);
    EXPECT_EQ(plan.Workers, c.Workers) << c.Count << " / " << c.MinChunk;
    if (plan.Workers >= 2) {
      EXPECT_EQ(plan.Chunk, c.Chunk) << c.Count << " / " << c.MinChunk;
    }
  }
  int n = LoopThreadCount();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 32);
}

TEST(ParallelLoop, FourWorkersCoverEveryIndexOnceInChunksOf62) {
  std::set<std::thread::id> ids;
  TChunks chunks = RunAndCollect(4, 0, 999, 8, &ids);
  int expectFrom = 0;
  for (auto [from, to] : chunks) {
    EXPECT_EQ(from, expectFrom);
    EXPECT_EQ(to, std::min(from + 61, 999));
    expectFrom = to + 1;
  }
  EXPECT_EQ(expectFrom, 1000);
  EXPECT_EQ(chunks.size(), 17u);  // 16 x 62 + 8
  EXPECT_LE(ids.size(), 4u);
}

TEST(ParallelLoop, SmallRangesRunOnceInTheCallingThread) {
  for (auto [first, last] : {std::pair{5, 5}, std::pair{10, 24}}) {
    std::set<std::thread::id> ids;
    TChunks chunks = RunAndCollect(8, first, last, 8, &ids);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], std::make_pair(first, last));
    EXPECT_EQ(*ids.begin(), std::this_thread::get_id());
  }
  EXPECT_TRUE(RunAndCollect(4, 3, 2, 1).empty());  // empty range: no call at all
}

TEST(ParallelLoop, RangesNearTheIntegerLimitsEndCleanly) {
  const int top = std::numeric_limits<int>::max();
  TChunks chunks = RunAndCollect(4, top - 99, top, 1);
  long long covered = 0;
  for (auto [from, to] : chunks) covered += static_cast<long long>(to) - from + 1;
  EXPECT_EQ(covered, 100);
  EXPECT_EQ(chunks.back().second, top);
}

TEST(ParallelLoop, FirstErrorIsRaisedInTheCallerAndStopsTheHandOut) {
  std::atomic<bool> thrown{false};
  std::atomic<int> started{0}, startedLate{0};
  auto body = [&](int from, int) {
    started++;
    if (thrown) startedLate++;
    if (from == 0) {
      thrown = true;
      throw std::invalid_argument("bad row 0");
    }
    // Hold every other chunk until the error is on its way, and well past the
    // moment the loop records it, so no timing decides what is checked below.
    while (!thrown) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  // 16 chunks of 625; the failing one is handed out first.
  try {
    ParallelForThreads(4, 0, 9999, body, 1);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bad row 0");  // the class and the message of the first error
  }
  EXPECT_LT(started.load(), 16);
  EXPECT_LE(startedLate.load(), 3);  // at most a chunk per other worker in the window
}

TEST(ParallelLoop, ErrorsWithoutMessageGetTheGeneralText) {
  auto body = [](int, int) { throw 42; };
  try {
    ParallelForThreads(4, 0, 99, body, 1);
    FAIL() << "no exception";
  } catch (const TTaviError& e) {
    EXPECT_STREQ(e.what(), "error in a parallel loop");
  }
}

TEST(ParallelLoop, LoopsInsideLoopsFinishAndPassErrorsOut) {
  std::vector<std::vector<int>> out(8, std::vector<int>(1000, -1));
  ParallelForThreads(
      4, 0, 7,
      [&](int a, int b) {
        for (int k = a; k <= b; ++k)
          ParallelFor(
              0, 999,
              [&](int from, int to) {
                for (int i = from; i <= to; ++i)
                  out[static_cast<size_t>(k)][static_cast<size_t>(i)] = k * 1000 + i;
              },
              16);
      },
      1);
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 1000; ++i)
      ASSERT_EQ(out[static_cast<size_t>(k)][static_cast<size_t>(i)], k * 1000 + i);
  auto nestedFailure = [] {
    ParallelForThreads(
        4, 0, 7,
        [](int, int) {
          ParallelFor(
              0, 999,
              [](int from, int) {
                if (from == 0) throw std::runtime_error("inner failed");
              },
              16);
        },
        1);
  };
  EXPECT_THROW(
      {
        try {
          nestedFailure();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "inner failed");
          throw;
        }
      },
      std::runtime_error);
}

TEST(ParallelInOrder, TakesResultsInOrderOnTheCallersThreadWhileOthersWork) {
  // Later items finish first; done still sees 0, 1, 2, ... on the caller's
  // thread, and several items are worked on at once.
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<int> running{0}, most{0};
  std::vector<int> result(12, -1);
  ParallelInOrder(
      4, 0, 11,
      [&](int i) {
        const int now = ++running;
        for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (12 - i)));
        result[static_cast<size_t>(i)] = i * i;
        --running;
      },
      [&](int i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(result[static_cast<size_t>(i)], i * i);  // its work is done
        order.push_back(i);
      });
  std::vector<int> expected(12);
  for (int i = 0; i < 12; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(order, expected);
  EXPECT_GT(most.load(), 1);
  EXPECT_LE(most.load(), 4);
  // One thread: work and done alternate in the caller.
  order.clear();
  ParallelInOrder(
      1, 3, 5, [&](int i) { order.push_back(-i); }, [&](int i) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<int>{-3, 3, -4, 4, -5, 5}));
}

TEST(ParallelInOrder, AFailureStopsTheRunAndReachesTheCaller) {
  // A failing item: the items before it are taken, none after it.
  std::vector<int> taken;
  try {
    ParallelInOrder(
        3, 0, 99,
        [](int i) {
          if (i == 5) throw std::runtime_error("item 5 failed");
        },
        [&](int i) { taken.push_back(i); });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 5 failed");
  }
  EXPECT_EQ(taken, (std::vector<int>{0, 1, 2, 3, 4}));
  // A failing taker ends the run as well.
  std::atomic<int> worked{0};
  EXPECT_THROW(ParallelInOrder(
                   3, 0, 999,
                   [&](int) {
                     ++worked;
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                   },
                   [](int i) {
                     if (i == 2) throw std::invalid_argument("taker");
                   }),
               std::invalid_argument);
  EXPECT_LT(worked.load(), 1000);
}
