#pragma once
// Test helper of the notice layer (platform/notice.h): while it lives, error boxes and beeps
// are recorded instead of shown. Thread-safe; the destructor restores the stderr defaults.
//
//   NoticeRecorder notices;
//   ... run the code under test ...
//   ASSERT_TRUE(notices.WaitForBoxes(1, std::chrono::seconds(10)));
//   EXPECT_EQ(notices.Boxes()[0].text, "Die Hex-Datei existiert nicht!");
//
// Hold() makes every box block its caller, as a user who has not yet clicked OK does, until
// Confirm() lets the boxes return. The recorder must outlive every thread that shows boxes
// through it: join those threads (after Confirm()) before it goes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/notice.h"

class NoticeRecorder {
 public:
  struct Box {
    std::string text;
    std::string caption;
  };

  NoticeRecorder() {
    SetErrorBoxHook([this](const std::string& text, const std::string& caption) {
      std::unique_lock<std::mutex> lock(m_);
      boxes_.push_back({text, caption});
      changed_.notify_all();
      const size_t ticket = boxes_.size();
      changed_.wait(lock, [&] { return !holding_ || confirmed_ >= ticket; });
    });
    SetBeepHook([this] {
      std::lock_guard<std::mutex> lock(m_);
      ++beeps_;
      changed_.notify_all();
    });
  }

  ~NoticeRecorder() {
    SetErrorBoxHook(nullptr);
    SetBeepHook(nullptr);
  }

  NoticeRecorder(const NoticeRecorder&) = delete;
  NoticeRecorder& operator=(const NoticeRecorder&) = delete;

  // From now on every box waits for Confirm().
  void Hold() {
    std::lock_guard<std::mutex> lock(m_);
    holding_ = true;
  }
  // Lets every box return from now on, also those still to come (for a test's way out).
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    holding_ = false;
    changed_.notify_all();
  }
  // Lets every box shown so far return.
  void Confirm() {
    std::lock_guard<std::mutex> lock(m_);
    confirmed_ = boxes_.size();
    changed_.notify_all();
  }

  std::vector<Box> Boxes() const {
    std::lock_guard<std::mutex> lock(m_);
    return boxes_;
  }
  size_t Beeps() const {
    std::lock_guard<std::mutex> lock(m_);
    return beeps_;
  }

  // True once at least `count` boxes (beeps) have been shown, false after `timeout`.
  bool WaitForBoxes(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, timeout, [&] { return boxes_.size() >= count; });
  }
  bool WaitForBeeps(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, timeout, [&] { return beeps_ >= count; });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable changed_;
  std::vector<Box> boxes_;
  size_t beeps_ = 0;
  bool holding_ = false;
  size_t confirmed_ = 0;
};
