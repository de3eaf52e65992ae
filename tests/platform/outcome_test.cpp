// The records services keep for status readers: the count of the last minute's events by second,
// and the last success or failure with its text.
#include "platform/Outcome.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(RecentCount, CountsTheLastSixtySecondsOnly) {
  platform::RecentCount count;
  const std::int64_t t0 = 1'767'000'000;
  count.addAt(t0);
  count.addAt(t0);
  count.addAt(t0 + 30);
  struct Case {
    std::int64_t now;
    std::uint64_t expected;
  };
  for (const Case& c : {Case{t0 - 1, 0}, Case{t0, 2}, Case{t0 + 30, 3}, Case{t0 + 59, 3},
                        Case{t0 + 60, 1}, Case{t0 + 89, 1}, Case{t0 + 90, 0}}) {
    EXPECT_EQ(count.lastWindowAt(c.now), c.expected) << "at +" << c.now - t0;
  }
  // A second that falls on a cell of an older second starts that cell again.
  count.addAt(t0 + 60);
  EXPECT_EQ(count.lastWindowAt(t0 + 60), 2u);
  EXPECT_EQ(count.lastWindowAt(t0 + 61), 2u);
}

TEST(RecentCount, LosesNoEventOfManyThreads) {
  platform::RecentCount count;
  const std::int64_t second = 1'767'000'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) count.addAt(second);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count.lastWindowAt(second), 80000u);
}

TEST(LastOutcome, TheLatestEventDecides) {
  platform::LastOutcome outcome;
  EXPECT_FALSE(outcome.snapshot().known());
  outcome.failed("Can't connect to server on '127.0.0.1' (111)");
  auto s = outcome.snapshot();
  EXPECT_TRUE(s.known());
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.failure, "Can't connect to server on '127.0.0.1' (111)");
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  outcome.succeeded();
  s = outcome.snapshot();
  EXPECT_TRUE(s.ok());
  EXPECT_GT(s.lastSuccessAt, s.lastFailureAt);
  EXPECT_EQ(s.latestAt(), s.lastSuccessAt);
  EXPECT_EQ(platform::isoUtc(1'767'000'000'250), "2025-12-29T09:20:00.250Z");
}

}  // namespace
