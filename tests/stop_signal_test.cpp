// The stop waiter: a stop request ends the wait with true; a wake from another thread ends it
// early with false, also one given while nobody waited.
#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// Well before this the wait must have ended: it is no speed figure, only "not the timeout".
constexpr auto kLongWait = seconds(60);
constexpr auto kEndedEarly = seconds(30);

TEST(StopSignal, AWakeEndsTheWaitWithoutAStop) {
  HoldStopRequests();
  std::thread waker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WakeStopWaiter();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(WaitForStopRequest(kLongWait));
  EXPECT_LT(Clock::now() - start, kEndedEarly);
  waker.join();

  // Given while nobody waits, it ends the next wait; and only that one.
  WakeStopWaiter();
  WakeStopWaiter();
  const auto again = Clock::now();
  EXPECT_FALSE(WaitForStopRequest(kLongWait));
  EXPECT_LT(Clock::now() - again, kEndedEarly);
  EXPECT_FALSE(WaitForStopRequest(std::chrono::milliseconds(20)));
}

#ifndef _WIN32
TEST(StopSignal, AStopIsAStopEvenWithAWakeBesideIt) {
  HoldStopRequests();
  WakeStopWaiter();
  ::kill(::getpid(), SIGTERM);
  EXPECT_TRUE(WaitForStopRequest(kLongWait));
  EXPECT_FALSE(WaitForStopRequest(std::chrono::milliseconds(0)));  // the wake, or nothing
}
#endif

}  // namespace
