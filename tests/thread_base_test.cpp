// ThreadBase's end: Finished() turns true once Execute has returned, before anyone joins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/thread_base.h"

namespace {

class HeldThread : public ThreadBase {
 public:
  HeldThread() { Start(); }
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

}  // namespace
