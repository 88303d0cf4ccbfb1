#include "platform/thread_base.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The thread whose body is running on this thread, so that a thread can ask for its own
// priority or wait for itself without reading the std::thread that its starter may still
// be filling in.
thread_local ThreadBase* tls_current = nullptr;

// Time-critical is the highest nice level rather than a real-time class: the reset sequence
// issues line commands back to back for seconds, and a real-time thread doing that would
// starve everything else on its core. Without the right to raise it, the reset simply runs
// at the normal level.
constexpr int kTimeCriticalNice = -20;
constexpr int kNormalNice = 0;

void RequestPriority(pid_t tid, ThreadPriority priority) {
  const int nice = priority == ThreadPriority::TimeCritical ? kTimeCriticalNice : kNormalNice;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

}  // namespace

ThreadPriorityFn g_threadPriorityRequest = RequestPriority;

ThreadBase::~ThreadBase() { WaitFor(); }

void ThreadBase::Start() {
  thread_ = std::thread([this] {
    tls_current = this;
    tid_ = static_cast<pid_t>(syscall(SYS_gettid));
    started_.store(true);
    Execute();
    finished_ = true;
  });
}

void ThreadBase::WaitFor() {
  if (tls_current == this) return;  // a thread cannot wait for its own end
  if (thread_.joinable()) thread_.join();
}

void ThreadBase::SetPriority(ThreadPriority priority) {
  priority_ = priority;
  // Before the thread has begun there is nothing to change; it starts at the normal level.
  if (tls_current == this || started_.load()) g_threadPriorityRequest(tid_, priority);
}
