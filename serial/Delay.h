#pragma once
// The protocol's fixed pauses. Constructing one already waits; Wait waits again.
#include <atomic>
#include <cstdint>

class TDelay {
 public:
  explicit TDelay(uint32_t dwMs = 0, std::atomic<uint32_t>* pProgress = nullptr);
  // Waits `dwMs` (0 returns at once and writes nothing). A non-null `place` replaces the
  // stored progress place, which then rises toward 100 and ends at 100.
  void Wait(uint32_t dwMs, std::atomic<uint32_t>* place = nullptr);

 private:
  std::atomic<uint32_t>* pProgress;
};
