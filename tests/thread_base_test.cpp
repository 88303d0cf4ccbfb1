// ThreadBase's end: Finished() turns true once Execute has returned, before anyone joins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/thread_base.h"

namespace {

class HeldThread : public ThreadBase {
 public:
  explicit HeldThread(void (*bell)() = nullptr) {
    SetEndBell(bell);
    Start();
  }
  ~HeldThread() override {
    release = true;
    Terminate();
    WaitFor();
  }
  std::atomic<bool> release{false};
  std::atomic<bool> inside{false};

 protected:
  void Execute() override {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

bool WaitUntil(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag;
}

TEST(ThreadBaseTest, FinishedOnlyOnceExecuteHasReturnedAndWithoutAJoin) {
  HeldThread thread;
  ASSERT_TRUE(WaitUntil(thread.inside));
  EXPECT_FALSE(thread.Finished());
  thread.Terminate();  // a request only: the body decides when it ends
  EXPECT_FALSE(thread.Finished());
  thread.release = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!thread.Finished() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(thread.Finished());
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
}

// The end bell rings on the thread once Finished() is true, so that whoever it wakes sees the
// end; the thread object may already be gone then, and the bell never touches it.
std::atomic<int> g_rings{0};
std::atomic<bool> g_finishedAtRing{false};
HeldThread* g_rung = nullptr;
void Bell() {
  g_finishedAtRing = g_rung->Finished();
  ++g_rings;
}

TEST(ThreadBaseTest, TheEndBellRingsOnceAfterFinished) {
  HeldThread thread(Bell);
  g_rung = &thread;
  ASSERT_TRUE(WaitUntil(thread.inside));
  EXPECT_EQ(g_rings, 0);
  thread.release = true;
  thread.WaitFor();
  EXPECT_EQ(g_rings, 1);
  EXPECT_TRUE(g_finishedAtRing);
}

}  // namespace
