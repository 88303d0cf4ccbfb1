// The protocol's pauses and the millisecond counter under them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "serial/Delay.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

TEST(TickMs, FollowsTheSteadyClockInMilliseconds) {
  const auto before = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  const uint64_t tick = TickMs();
  const auto after = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  EXPECT_GE(tick, static_cast<uint64_t>(before));
  EXPECT_LE(tick, static_cast<uint64_t>(after));
}

TEST(WaitUntilTick, ReturnsOnlyOnceTheCounterHasReachedTheEnd) {
  for (uint64_t ms : {1u, 2u, 3u, 10u}) {
    for (int i = 0; i < 5; ++i) {
      const uint64_t end = TickMs() + ms;
      WaitUntilTick(end);
      EXPECT_GE(TickMs(), end) << ms << " ms";
    }
  }
  // An end already passed is no reason to wait: it returns at once (the bound is only there
  // to tell "at once" from "until some far tick").
  for (uint64_t end : {uint64_t{0}, TickMs() - 5}) {
    const auto start = steady_clock::now();
    WaitUntilTick(end);
    EXPECT_LT(steady_clock::now() - start, 2s) << end;
  }
}

TEST(WaitUntil, NeverEndsBeforeTheTimePoint) {
  for (int i = 0; i < 20; ++i) {
    const auto end = steady_clock::now() + microseconds(300 + 97 * i);
    WaitUntil(end);
    EXPECT_GE(steady_clock::now(), end);
  }
}

// Each pause lasts at least its milliseconds by the steady clock, whatever fraction of a
// millisecond it starts at; a pause counted from the cut-off counter would end early here.
TEST(TDelay, NeverEndsEarly) {
  std::atomic<uint32_t> progress{0};
  for (uint32_t ms : {1u, 2u, 3u, 7u, 20u}) {
    for (int i = 0; i < 8; ++i) {
      auto start = steady_clock::now();
      TDelay d(ms);
      EXPECT_GE(steady_clock::now() - start, milliseconds(ms)) << ms << " ms, constructor";

      start = steady_clock::now();
      d.Wait(ms);
      EXPECT_GE(steady_clock::now() - start, milliseconds(ms)) << ms << " ms, Wait";

      start = steady_clock::now();
      d.Wait(ms, &progress);
      EXPECT_GE(steady_clock::now() - start, milliseconds(ms)) << ms << " ms, with progress";
      EXPECT_EQ(progress.load(), 100u);
    }
  }
}

TEST(TDelay, ZeroMillisecondsReturnsAtOnceAndWritesNothing) {
  std::atomic<uint32_t> place{777};
  TDelay d(0, &place);
  EXPECT_EQ(place.load(), 777u);
  d.Wait(0);
  d.Wait(0, &place);
  EXPECT_EQ(place.load(), 777u);
  // The place was stored all the same: the next real wait reports to it.
  d.Wait(1);
  EXPECT_EQ(place.load(), 100u);
}

TEST(TDelay, ANewPlaceReplacesTheStoredOneAndNullKeepsIt) {
  std::atomic<uint32_t> first{5}, second{6};
  TDelay d(2, &first);
  EXPECT_EQ(first.load(), 100u);
  first = 5;
  d.Wait(2, &second);
  EXPECT_EQ(second.load(), 100u);
  EXPECT_EQ(first.load(), 5u);
  second = 6;
  d.Wait(2, nullptr);
  EXPECT_EQ(second.load(), 100u);
  EXPECT_EQ(first.load(), 5u);
}

// Another thread watches the place during a long pause, as the window watches a bar.
TEST(TDelay, ProgressRisesAndEndsAtOneHundred) {
  std::atomic<uint32_t> place{12345};
  std::atomic<bool> done{false};
  std::vector<uint32_t> seen;
  std::thread watcher([&] {
    while (!done) {
      seen.push_back(place.load());
      std::this_thread::sleep_for(1ms);
    }
    seen.push_back(place.load());
  });
  TDelay d(400, &place);
  done = true;
  watcher.join();

  EXPECT_EQ(place.load(), 100u);
  std::vector<uint32_t> written;
  for (uint32_t v : seen) {
    if (v != 12345u) written.push_back(v);
  }
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(std::is_sorted(written.begin(), written.end())) << "progress went back";
  EXPECT_EQ(written.back(), 100u);
  EXPECT_LE(*std::max_element(written.begin(), written.end()), 100u);
  EXPECT_TRUE(std::any_of(written.begin(), written.end(), [](uint32_t v) { return v > 0 && v < 100; }))
      << "only the end was ever reported";
}

}  // namespace
