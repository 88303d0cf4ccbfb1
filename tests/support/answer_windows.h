#pragma once
// The PC's two answer windows (50 ms for the identification byte, 100 ms for a line's or the
// clock's acknowledgement) widened for a test that does not check them.
//
// The kernel hands the bytes written to a pseudo-terminal on through a work queue; on a
// loaded machine that hand-over can hold an answer back past the window, and the PC then
// misses an answer that was sent in time (a serial line has no such queue). No test can tell
// that apart from a PC that lost the answer, so a test never runs a download again: it widens
// the windows instead, and any missed answer fails it. The few tests that check a window
// itself keep it and run the simulator at real-time priority.
#include <pthread.h>
#include <sched.h>

#include <cstdint>

#include "protocol/PauseScale.h"

namespace test_support {

// 1 s for the identification byte, 2 s per line: far beyond any hand-over delay, and still
// short enough for the tests that wait out a missing answer.
constexpr uint32_t kWideAnswerWindowPercent = 2000;

// While it lives, the identification window takes `identPercent` of its time and the line
// window `linePercent` (100: the protocol's own).
class ScaledAnswerWindows {
 public:
  explicit ScaledAnswerWindows(uint32_t identPercent = kWideAnswerWindowPercent,
                               uint32_t linePercent = kWideAnswerWindowPercent) {
    g_dwIdentWindowPercent = identPercent;
    g_dwLineWindowPercent = linePercent;
  }
  ~ScaledAnswerWindows() {
    g_dwIdentWindowPercent = 100;
    g_dwLineWindowPercent = 100;
  }
  ScaledAnswerWindows(const ScaledAnswerWindows&) = delete;
  ScaledAnswerWindows& operator=(const ScaledAnswerWindows&) = delete;
};

// While it lives, the calling thread (and every thread it starts) runs at real-time priority
// where the system allows it, as the simulator does: for the tests that check a window at its
// real length, so that the PC's own wait is not stretched by a busy machine either. Where the
// right is missing it changes nothing.
class RealTimeThread {
 public:
  RealTimeThread() {
    if (pthread_getschedparam(pthread_self(), &policy_, &param_) != 0) return;
    sched_param rt{};
    rt.sched_priority = 1;
    changed_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) == 0;
  }
  ~RealTimeThread() {
    if (changed_) pthread_setschedparam(pthread_self(), policy_, &param_);
  }
  RealTimeThread(const RealTimeThread&) = delete;
  RealTimeThread& operator=(const RealTimeThread&) = delete;

 private:
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool changed_ = false;
};

}  // namespace test_support
