// The waits on the kernel's monotonic clock.
#include "platform/clock.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace {

// The kernel lets a sleeping thread oversleep by its timer slack (50 us by default) to batch
// wake-ups. The protocol's pauses are short and many (2 ms after every pre-loader byte), so
// a thread that waits asks for the least slack, once.
void TightenTimerSlack() {
  thread_local bool done = false;
  if (done) return;
  done = true;
  (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace

void WaitUntil(std::chrono::steady_clock::time_point end) {
  using namespace std::chrono;
  // steady_clock is CLOCK_MONOTONIC here, so an absolute sleep on that clock ends exactly at
  // `end` plus the wake-up latency. An absolute time also survives EINTR without drift. The
  // loop re-reads the clock: the return is decided by the clock, never by the sleep.
  static_assert(steady_clock::is_steady, "the waits rely on a monotonic clock");
  const auto ns = duration_cast<nanoseconds>(end.time_since_epoch()).count();
  if (ns <= 0) return;
  TightenTimerSlack();
  timespec at{};
  at.tv_sec = static_cast<time_t>(ns / 1000000000);
  at.tv_nsec = static_cast<long>(ns % 1000000000);
  while (steady_clock::now() < end) {
    const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    if (rc != 0 && rc != EINTR) {
      // Cannot happen with a valid time; if it does, fall back on short relative sleeps
      // rather than spinning.
      timespec step{0, 100000};
      nanosleep(&step, nullptr);
    }
  }
}
