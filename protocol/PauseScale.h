#pragma once
// Seams for the tests only. Nothing that ships sets them: at 100 % every time is the
// protocol's own.
//
// The protocol's long fixed pauses (the pauses before the line stages, the final hold and the
// late-abort watch, the pause after a failed line attempt, the erase time-out) taken at a
// percentage of their length, so that a test that must only get past them to reach a later
// step does not wait them out.
//
// The two answer windows, the wait for the identification byte after the wake-up byte and the
// wait for a line's acknowledgement (the clock line's too), each taken at a percentage of its
// length. On a pseudo-terminal the kernel hands bytes on through a work queue that a busy
// machine can hold back past those windows; a test that does not check a window itself widens
// it, so that only a fault, never the machine's load, can make the PC miss an answer.
#include <atomic>
#include <cstdint>

inline std::atomic<uint32_t> g_dwProtocolPausePercent{100};
inline std::atomic<uint32_t> g_dwIdentWindowPercent{100};
inline std::atomic<uint32_t> g_dwLineWindowPercent{100};

inline uint32_t ProtocolPause(uint32_t dwMs) {
  return static_cast<uint32_t>(static_cast<uint64_t>(dwMs) * g_dwProtocolPausePercent.load() / 100u);
}

inline uint32_t IdentAnswerWindow(uint32_t dwMs) {
  return static_cast<uint32_t>(static_cast<uint64_t>(dwMs) * g_dwIdentWindowPercent.load() / 100u);
}

inline uint32_t LineAnswerWindow(uint32_t dwMs) {
  return static_cast<uint32_t>(static_cast<uint64_t>(dwMs) * g_dwLineWindowPercent.load() / 100u);
}
