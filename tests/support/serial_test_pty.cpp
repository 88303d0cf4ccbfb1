/*
 * Moves bytes across a pseudo-terminal pair: what Send writes to the master becomes input at the
 * slave, and Receive reads from the master what was written to the slave. Both descriptors are -1
 * if opening failed, so check Ok() first.
 */
#include "support/serial_test_pty.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

TestPty::TestPty() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  char name[256] = {};
  if (ttyname_r(slave_, name, sizeof name) == 0) path_ = name;
}

TestPty::~TestPty() {
  CloseMaster();
  if (slave_ >= 0) close(slave_);
}

bool TestPty::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string TestPty::Receive(size_t count, std::chrono::milliseconds wait) {
  using namespace std::chrono;
  std::string got;
  const auto deadline = steady_clock::now() + wait;
  while (got.size() < count) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{master_, POLLIN, 0};
    // A timeout or an interrupting signal only leads back to the deadline check.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    // Surplus bytes stay queued for the next call: for 5000, a full first read of 4096 leaves at
    // most 904 to ask for.
    const size_t want = count - got.size() < sizeof buf ? count - got.size() : sizeof buf;
    const ssize_t n = read(master_, buf, want);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

int TestPty::WaitPendingAtDevice(int count) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(5);
  int pending = 0;
  do {
    if (ioctl(slave_, FIONREAD, &pending) != 0) return -1;
    if (pending >= count) break;
    usleep(1000);
  } while (steady_clock::now() < deadline);
  // After the deadline this may be less than `count`.
  return pending;
}

void TestPty::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Keeps the destructor from closing a reused descriptor number.
  master_ = -1;
}
