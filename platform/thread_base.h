#pragma once
// A small thread class with what the download worker needs: a terminate request and its
// test, a wait for the end, and a best-effort priority change.
#include <sys/types.h>

#include <atomic>
#include <thread>

enum class ThreadPriority { Normal, TimeCritical };

// Priority requests go through one replaceable function so that tests can record them;
// the default asks the scheduler and ignores a refusal.
using ThreadPriorityFn = void (*)(pid_t threadId, ThreadPriority priority);
extern ThreadPriorityFn g_threadPriorityRequest;

class ThreadBase {
 public:
  ThreadBase() = default;
  ThreadBase(const ThreadBase&) = delete;
  ThreadBase& operator=(const ThreadBase&) = delete;
  // A derived class must call Terminate() and WaitFor() in its own destructor, before its
  // members go away; this one only joins a thread that is still there.
  virtual ~ThreadBase();

  void Start();  // call at the end of the derived constructor: Execute begins at once
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  void WaitFor();  // joins; harmless twice and from the thread itself it does nothing

  void SetPriority(ThreadPriority priority);  // from the thread itself or another
  ThreadPriority Priority() const { return priority_; }

 protected:
  virtual void Execute() = 0;

 private:
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<ThreadPriority> priority_{ThreadPriority::Normal};
  std::atomic<bool> started_{false};
  pid_t tid_ = 0;  // written by the thread before started_ is set
};
