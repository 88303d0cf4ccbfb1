#pragma once
// The millisecond counter of the protocol, and waits that keep their time without spinning.
#include <chrono>
#include <cstdint>

// Milliseconds of a steady clock; never goes back, never wraps.
uint64_t TickMs();

// Returns when TickMs() has reached `endMs`, never earlier and normally well under a
// millisecond later. Sleeps on the kernel's monotonic timer; no processor is kept busy.
void WaitUntilTick(uint64_t endMs);

// The same for a point of the steady clock, for waits that must not lose the fraction of a
// millisecond that TickMs() cuts off (a 2 ms pause started at x.9 ms still lasts 2 ms).
void WaitUntil(std::chrono::steady_clock::time_point end);
