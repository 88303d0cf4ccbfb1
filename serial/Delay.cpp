#include "serial/Delay.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

namespace {

// With a progress place the wait sleeps in slices and writes the share reached after each:
// about one write per percent, but at least every 10 ms so that a display follows smoothly.
constexpr std::chrono::milliseconds kMinSliceMs{1};
constexpr std::chrono::milliseconds kMaxSliceMs{10};

}  // namespace

TDelay::TDelay(uint32_t dwMs, std::atomic<uint32_t>* place) : pProgress(place) { Wait(dwMs, place); }

void TDelay::Wait(uint32_t dwMs, std::atomic<uint32_t>* place) {
  using namespace std::chrono;
  if (place != nullptr) pProgress = place;
  if (dwMs == 0) return;

  // The end is taken from the steady clock itself, not from the millisecond counter, whose
  // cut-off fraction would shorten a 2 ms pause to as little as 1 ms. That clock does not
  // wrap, so the old counter's case of an end past the wrap cannot occur.
  const auto start = steady_clock::now();
  const auto length = duration_cast<steady_clock::duration>(milliseconds(dwMs));
  const auto end = start + length;

  if (pProgress == nullptr) {
    WaitUntil(end);
    return;
  }
  const auto slice = std::clamp(duration_cast<milliseconds>(length / 100), kMinSliceMs, kMaxSliceMs);
  for (auto now = start; now < end; now = steady_clock::now()) {
    const double share = duration<double>(now - start).count() / duration<double>(length).count();
    pProgress->store(static_cast<uint32_t>(share * 100.0));
    WaitUntil(std::min(now + slice, end));
  }
  pProgress->store(100);
}
