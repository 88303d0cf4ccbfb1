#pragma once
// The millisecond counter of the protocol, and waits that keep their time without spinning.
#include <cstdint>

// Milliseconds of a steady clock; never goes back, never wraps.
uint64_t TickMs();

// Returns when TickMs() has reached `endMs` (never earlier, about a millisecond later at
// most): sleeps until shortly before, then checks the clock in short steps.
void WaitUntilTick(uint64_t endMs);
