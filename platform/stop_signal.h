#pragma once
// The user's request to stop a run: SIGINT, SIGTERM and SIGHUP (a closed terminal) on POSIX
// systems; Ctrl-C, Ctrl-Break and closing the console on Windows. Taken by one thread that
// waits for it, instead of ending the process with the port and the device half way.
#include <chrono>

// From now on the requests wait for WaitForStopRequest. Call it before any thread starts: the
// threads made later inherit the blocked signals, so that every request comes to the waiter.
void HoldStopRequests();

// Waits until a stop request comes (true) or `timeout` has passed (false).
bool WaitForStopRequest(std::chrono::nanoseconds timeout);
