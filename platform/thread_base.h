#pragma once
// A small thread class with what the download worker needs: a terminate request and its
// test, and a wait for the end. The worker runs at the normal priority throughout: nothing
// it does is time-critical, since every wait, the reset's square wave too, sleeps to a deadline.
#include <atomic>
#include <thread>

class ThreadBase {
 public:
  ThreadBase() = default;
  ThreadBase(const ThreadBase&) = delete;
  ThreadBase& operator=(const ThreadBase&) = delete;
  // A derived class must call Terminate() and WaitFor() in its own destructor, before its
  // members go away; this one only joins a thread that is still there.
  virtual ~ThreadBase();

  void Start();  // call at the end of the derived constructor: Execute begins at once
  // Called on the thread right after Finished() has become true (set before Start). It must
  // not reach this object: whoever sees Finished() may delete it.
  void SetEndBell(void (*bell)()) { endBell_ = bell; }
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  void WaitFor();  // joins; harmless twice and from the thread itself it does nothing

 protected:
  virtual void Execute() = 0;

 private:
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  void (*endBell_)() = nullptr;
};
