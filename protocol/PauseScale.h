#pragma once
// A seam for the tests only: the protocol's long fixed pauses (the pauses before the line
// stages, the final hold and the late-abort watch, the pause after a failed line attempt, the
// erase time-out) taken at a percentage of their length, so that a test that must only get
// past them to reach a later step does not wait them out. Nothing that ships sets it: at
// 100 % every pause is the protocol's own.
#include <atomic>
#include <cstdint>

inline std::atomic<uint32_t> g_dwProtocolPausePercent{100};

inline uint32_t ProtocolPause(uint32_t dwMs) {
  return static_cast<uint32_t>(static_cast<uint64_t>(dwMs) * g_dwProtocolPausePercent.load() / 100u);
}
