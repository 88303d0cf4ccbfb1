#pragma once
// A pseudo-terminal reached through a symbolic link: a port that opens but where no target
// ever answers. Whatever the PC sends is read away, so that its writes never block.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace test_support {

class QuietPort {
 public:
  explicit QuietPort(const std::string& link) : link_(link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    if (symlink(ptsname(master_), link.c_str()) != 0) throw std::runtime_error("symlink failed");
    fcntl(master_, F_SETFL, O_NONBLOCK);
    reader_ = std::thread([this] {
      char buf[256];
      while (!stop_) {
        if (::read(master_, buf, sizeof buf) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~QuietPort() {
    stop_ = true;
    reader_.join();
    ::unlink(link_.c_str());
    ::close(master_);
  }
  QuietPort(const QuietPort&) = delete;
  QuietPort& operator=(const QuietPort&) = delete;

 private:
  std::string link_;
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace test_support
