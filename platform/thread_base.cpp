#include "platform/thread_base.h"

namespace {

// The thread whose body is running on this thread, so that a thread can tell that it would
// wait for itself without reading the std::thread that its starter may still be filling in.
thread_local ThreadBase* tls_current = nullptr;

}  // namespace

ThreadBase::~ThreadBase() { WaitFor(); }

void ThreadBase::Start() {
  thread_ = std::thread([this] {
    tls_current = this;
    Execute();
    void (*const bell)() = endBell_;  // read while this object surely lives
    finished_ = true;
    if (bell) bell();
  });
}

void ThreadBase::WaitFor() {
  if (tls_current == this) return;  // a thread cannot wait for its own end
  if (thread_.joinable()) thread_.join();
}
