#pragma once
// The user's request to stop a run: SIGINT, SIGTERM and SIGHUP (a closed terminal) on POSIX
// systems; Ctrl-C, Ctrl-Break and closing the console on Windows. Taken by one thread that
// waits for it, instead of ending the process with the port and the device half way.
#include <chrono>

// From now on the requests wait for WaitForStopRequest. Call it before any thread starts: the
// threads made later inherit the blocked signals, so that every request comes to the waiter.
void HoldStopRequests();

// Waits until a stop request comes (true), or `timeout` has passed or WakeStopWaiter() was
// called (false).
bool WaitForStopRequest(std::chrono::nanoseconds timeout);

// Ends the wait of WaitForStopRequest early, from any thread; when nobody waits, the next wait
// returns at once. For a worker that wants its front end to look now rather than at its next
// tick. Before HoldStopRequests it does nothing.
void WakeStopWaiter();
