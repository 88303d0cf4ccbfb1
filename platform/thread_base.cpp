#include "platform/thread_base.h"

#include <pthread.h>
#include <sched.h>

namespace {

// Time-critical needs a real-time class, which an ordinary user may not have; the reset
// sequence then simply runs at the normal priority.
void RequestPriority(std::thread::native_handle_type thread, ThreadPriority priority) {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (priority == ThreadPriority::TimeCritical) {
    policy = SCHED_FIFO;
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
  }
  (void)pthread_setschedparam(thread, policy, &param);
}

}  // namespace

ThreadPriorityFn g_threadPriorityRequest = RequestPriority;

ThreadBase::~ThreadBase() { WaitFor(); }

void ThreadBase::Start() {
  thread_ = std::thread([this] {
    Execute();
    finished_ = true;
  });
}

void ThreadBase::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ThreadBase::SetPriority(ThreadPriority priority) {
  priority_ = priority;
  if (thread_.joinable()) g_threadPriorityRequest(thread_.native_handle(), priority);
}
