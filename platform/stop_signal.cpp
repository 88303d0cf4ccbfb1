#include "platform/stop_signal.h"

#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

// The wake-up: a signal whose default is to be ignored, so that one arriving where nobody
// holds it (another program's kill) does no harm.
constexpr int kWakeSignal = SIGURG;

std::atomic<bool> g_held{false};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, kWakeSignal);
  return set;
}

}  // namespace

void HoldStopRequests() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_held = true;
}

// Blocked in every thread, the signal stays pending until the waiter's sigtimedwait takes it;
// several wakes before then are one.
void WakeStopWaiter() {
  if (g_held) ::kill(::getpid(), kWakeSignal);
}

bool WaitForStopRequest(std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const sigset_t set = StopSignals();
  const auto end = Clock::now() + timeout;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now).count();
    timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    const int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig == kWakeSignal) return false;
    if (sig > 0) return true;
    if (errno != EINTR) return false;  // EAGAIN: the time has come
  }
  return false;
}
