#include "support/background_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Jobs run one at a time, in the order handed over, each finished before
// Run hands over the next: a slow job is never overtaken or overlapped.
TEST(BackgroundWorker, RunsJobsOneAtATimeInOrder) {
  std::vector<int> done;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    BackgroundWorker worker;
    for (int i = 0; i < 20; ++i) {
      worker.Run([&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        if (i % 5 == 0) std::this_thread::sleep_for(5ms);
        done.push_back(i);
        running.fetch_sub(1);
      });
    }
    worker.Wait();
    ASSERT_EQ(done.size(), 20u);
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(done[size_t(i)], i);
  EXPECT_FALSE(overlapped);
}

// Wait returns only once the job in hand is done, and so does Run for the
// previous job: the caller may then reuse what that job read.
TEST(BackgroundWorker, WaitAndRunWaitForTheJobInHand) {
  BackgroundWorker worker;
  std::atomic<bool> first{false};
  worker.Run([&] {
    std::this_thread::sleep_for(20ms);
    first = true;
  });
  std::atomic<bool> second{false};
  worker.Run([&] {
    std::this_thread::sleep_for(20ms);
    second = true;
  });
  EXPECT_TRUE(first);
  worker.Wait();
  EXPECT_TRUE(second);
}

// The destructor finishes the job in hand before the caller's data goes.
TEST(BackgroundWorker, DestructorFinishesTheJobInHand) {
  std::atomic<bool> finished{false};
  {
    BackgroundWorker worker;
    worker.Run([&] {
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

}  // namespace
