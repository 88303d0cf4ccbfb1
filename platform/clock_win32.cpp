// The waits of the protocol on a waitable timer. Windows' default timer ticks every 15.6 ms,
// far too coarse for a 2 ms pause: a high-resolution timer (Windows 10 1803 and later) wakes
// within about half a millisecond; where there is none, the system timer is set to 1 ms for
// the program's life instead.
#include "platform/clock.h"

#include <windows.h>
#include <timeapi.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

struct ThreadTimer {
  HANDLE h = nullptr;
  ThreadTimer() {
    h = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                               TIMER_ALL_ACCESS);
    if (h == nullptr) {
      static const bool periodSet = timeBeginPeriod(1) == TIMERR_NOERROR;
      (void)periodSet;
      h = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }
  }
  ~ThreadTimer() {
    if (h) CloseHandle(h);
  }
};

}  // namespace

void WaitUntil(std::chrono::steady_clock::time_point end) {
  using namespace std::chrono;
  static_assert(steady_clock::is_steady, "the waits rely on a monotonic clock");
  thread_local ThreadTimer timer;
  // The clock decides the return, never the timer: a timer that fires early only leads to
  // one more, shorter wait.
  for (auto now = steady_clock::now(); now < end; now = steady_clock::now()) {
    const auto left = duration_cast<nanoseconds>(end - now).count();
    if (timer.h != nullptr) {
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<LONGLONG>((left + 99) / 100);  // 100 ns steps, rounded up
      if (SetWaitableTimer(timer.h, &due, 0, nullptr, nullptr, FALSE) &&
          WaitForSingleObject(timer.h, INFINITE) == WAIT_OBJECT_0)
        continue;
    }
    Sleep(static_cast<DWORD>((left + 999999) / 1000000));  // no timer: sleep, never spin
  }
}
