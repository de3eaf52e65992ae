// The frame's session store on its own: ids read back only in the form it writes them, and many
// threads opening, entering, leaving and closing sessions at once while the sweeper runs.

#include "api/SessionStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// A clock the test moves; read by the store's callers and its sweeper alike.
struct TTestClock {
  std::atomic<TimePoint> now{TimePoint(std::chrono::hours(1))};
  TSteadyClock fn() {
    return [this] { return now.load(); };
  }
  void advance(std::chrono::milliseconds aBy) { now.store(now.load() + aBy); }
};

TEST(SessionStoreTest, AnIdIsKnownOnlyInTheFormItWasGiven) {
  TTestClock clock;
  TSessionStore store(1200ms, clock.fn());
  std::string id;
  do {
    id = store.Open();
  } while (id.find('.') < 2);  // a first number of two digits at least, for the leading zero
  const std::string first = id.substr(0, id.find('.'));
  const std::string rest = id.substr(id.find('.'));
  const struct {
    std::string id;
    bool known;
  } cases[] = {
      {id, true},
      {"0" + id, false},
      {"+" + id, false},
      {" " + id, false},
      {id + " ", false},
      {id + ".", false},
      {id + ".0", false},
      {first + rest.substr(0, rest.rfind('.')), false},
      {first + "." + rest, false},
      {"", false},
      {"1000000.0.0", false},
      {"-1.0.0", false},
  };
  for (const auto& c : cases) {
    const bool entered = store.Enter(c.id);
    EXPECT_EQ(entered, c.known) << "'" << c.id << "'";
    if (entered) store.Leave(c.id, false);
  }
  EXPECT_EQ(store.Count(), 1u);
}

TEST(SessionStoreTest, AClockReadBeforeALaterActivityEndsNothing) {
  // Each caller reads the clock before it takes the lock: a reading may be older than the last
  // activity another thread has marked meanwhile.
  TTestClock clock;
  TSessionStore store(1200ms, clock.fn());
  const std::string id = store.Open();
  clock.advance(1000ms);
  ASSERT_TRUE(store.Enter(id));
  store.Leave(id, false);
  clock.advance(-5ms);  // readings taken before that activity
  ASSERT_TRUE(store.Enter(id));
  store.Leave(id, false);
  clock.advance(1204ms);  // 1199 ms after the latest activity, 1204 after the older readings
  ASSERT_TRUE(store.Enter(id));
  store.Leave(id, false);
  clock.advance(1200ms);
  EXPECT_FALSE(store.Enter(id));
  EXPECT_EQ(store.Count(), 0u);
}

TEST(SessionStoreTest, ManyThreadsAtOnceLeaveAConsistentTable) {
  TTestClock clock;
  TSessionStore store(1200ms, clock.fn());
  constexpr int kThreads = 8;
  constexpr int kRounds = 1500;
  // One session that every thread uses at the same time as its own.
  const std::string shared = store.Open();

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::vector<std::string>> idle(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string id = store.Open(true);
        store.Leave(id, false);
        if (!store.Enter(shared)) ++failures;
        for (int k = 0; k < 3; ++k) {
          if (!store.Enter(id)) ++failures;
          store.Leave(id, false);
        }
        store.Leave(shared, false);
        if (i % 2 == 0) {
          if (!store.Enter(id)) ++failures;
          store.Leave(id, true);
          if (store.Enter(id)) ++failures;  // closed
        } else {
          idle[t].push_back(id);
        }
      }
    });
  }
  // Sweeps and counts while the table changes; the clock stands still, so nothing ends.
  std::thread sweeper([&] {
    while (!done.load()) {
      store.Sweep();
      if (store.Count() > 1 + kThreads * kRounds) ++failures;
    }
  });
  for (std::thread& thread : threads) thread.join();
  done = true;
  sweeper.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store.Count(), 1u + kThreads * kRounds / 2);

  // A session in a call outlives its timeout however often the table is swept meanwhile.
  ASSERT_TRUE(store.Enter(shared));
  clock.advance(1199ms);
  EXPECT_EQ(store.Count(), 1u + kThreads * kRounds / 2);  // none ended early
  clock.advance(5000ms);
  EXPECT_EQ(store.Count(), 1u);  // every idle session ended: none was lost from the sweep
  store.Leave(shared, false);
  EXPECT_TRUE(store.Enter(shared));
  store.Leave(shared, false);
  for (const auto& ids : idle) {
    for (const std::string& id : ids) ASSERT_FALSE(store.Enter(id)) << id;
  }
  clock.advance(1200ms);
  EXPECT_EQ(store.Count(), 0u);
}

}  // namespace
