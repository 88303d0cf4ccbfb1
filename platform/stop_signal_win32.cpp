// Console control events as stop requests: the handler runs on a thread of its own, which
// Windows makes for it, and only signals the waiter.
#include "platform/stop_signal.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace {

HANDLE g_stopEvent = nullptr;
HANDLE g_wakeEvent = nullptr;
std::once_flag g_installed;

BOOL WINAPI ConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      SetEvent(g_stopEvent);
      if (type == CTRL_CLOSE_EVENT) {
        // Windows ends the process when this returns (and at the latest after 5 s): the time
        // in between lets the run stop at its next safe point and release the port.
        Sleep(4500);
      }
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void HoldStopRequests() {
  std::call_once(g_installed, [] {
    g_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset: one wake per request
    g_wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
  });
}

bool WaitForStopRequest(std::chrono::nanoseconds timeout) {
  const long long ms = (timeout.count() + 999999) / 1000000;
  const DWORD wait = ms <= 0 ? 0 : ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
  if (!g_stopEvent) {
    Sleep(wait);
    return false;
  }
  // The stop first: a wake and a stop that come together are a stop.
  const HANDLE events[] = {g_stopEvent, g_wakeEvent};
  return WaitForMultipleObjects(2, events, FALSE, wait) == WAIT_OBJECT_0;
}

void WakeStopWaiter() {
  if (g_wakeEvent) SetEvent(g_wakeEvent);
}
