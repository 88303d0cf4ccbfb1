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

}  // namespace test_support
