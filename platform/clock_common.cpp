// The part of the clock that is the same on every system; the waits themselves are each
// system's own (clock.cpp, clock_win32.cpp).
#include "platform/clock.h"

uint64_t TickMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void WaitUntilTick(uint64_t endMs) {
  using namespace std::chrono;
  // Past this the nanoseconds of the steady clock would overflow; it is ~292 years away.
  constexpr uint64_t kLatestMs = static_cast<uint64_t>(nanoseconds::max().count() / 1000000);
  if (endMs > kLatestMs) endMs = kLatestMs;
  WaitUntil(steady_clock::time_point(duration_cast<steady_clock::duration>(milliseconds(endMs))));
}
