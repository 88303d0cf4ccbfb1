// The serial device on a file descriptor: opening for exclusive use, purging, and transfers
// that never wait on reads and always finish on writes. Line settings: serial_termios2.cpp.
#include "platform/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

int CloseKeepingErrno(int fd, int err) {
  close(fd);
  return err;
}

// /dev/ptmx and /dev/pts/ptmx: each open makes a new pseudo-terminal pair and hands out its
// master. Refused before opening, so that nothing is allocated for a port that is none.
bool IsPtyMultiplexer(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2;
}

}  // namespace

int SerialOpen(const std::string& path, int& fd) {
  fd = -1;
  // Look before opening: opening can have side effects (a FIFO, a device with a meaning of
  // its own), and a path that is plainly no terminal is refused without touching it.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISCHR(st.st_mode)) return ENOTTY;
  if (IsPtyMultiplexer(st)) return ENOTTY;

  // O_NONBLOCK stays on for the whole life of the descriptor: the open does not wait for a
  // carrier before CLOCAL is set, a read can never block whatever VMIN/VTIME another program
  // left behind, and a write that has to wait does so in poll(), where a vanished device
  // shows up as a hang-up instead of a write that never returns.
  const int d = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (d < 0) return errno;
  if (fstat(d, &st) != 0) return CloseKeepingErrno(d, errno);
  if (!S_ISCHR(st.st_mode) || !isatty(d)) return CloseKeepingErrno(d, ENOTTY);
  // Only the master side of a pseudo-terminal knows its terminal's number; a master has no
  // line and no target behind it (a simulator's port is the other, /dev/pts/N, side).
  int ptyNumber = 0;
  if (ioctl(d, TIOCGPTN, &ptyNumber) == 0) return CloseKeepingErrno(d, ENOTTY);

  // TIOCEXCL alone leaves a race: it only refuses opens made after it is set, so two programs
  // that both open before either sets it would share the port (and it never stops root). The
  // non-blocking flock, taken before TIOCEXCL, settles that among all programs that lock
  // serial devices: exactly one holder wins, the other gives up here. TIOCEXCL then also
  // keeps out the programs that do not lock.
  if (flock(d, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EBUSY : errno;
    return CloseKeepingErrno(d, err);
  }
  if (ioctl(d, TIOCEXCL) != 0) return CloseKeepingErrno(d, errno);
  fd = d;
  return 0;
}

void SerialClose(int fd) {
  if (fd < 0) return;
  // The exclusive flag belongs to the device, not to our descriptor: it would outlive our
  // close while anyone else still has the device open and refuse the next open.
  (void)ioctl(fd, TIOCNXCL);
  (void)flock(fd, LOCK_UN);
  close(fd);
}

bool SerialRequestLowLatency(int fd) {
  serial_struct ss {};
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return false;  // not a UART-like driver: nothing to ask
  if (ss.flags & ASYNC_LOW_LATENCY) return false;
  ss.flags |= ASYNC_LOW_LATENCY;
  // Some drivers refuse; they then keep their own pace. Some take the request and keep the
  // flag off: read back what holds.
  if (ioctl(fd, TIOCSSERIAL, &ss) != 0) return false;
  serial_struct now {};
  return ioctl(fd, TIOCGSERIAL, &now) == 0 && (now.flags & ASYNC_LOW_LATENCY);
}

void SerialRestoreLatency(int fd) {
  serial_struct ss {};
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0 || !(ss.flags & ASYNC_LOW_LATENCY)) return;
  ss.flags &= ~ASYNC_LOW_LATENCY;
  (void)ioctl(fd, TIOCSSERIAL, &ss);
}

int SerialPurge(int fd) { return tcflush(fd, TCIOFLUSH) == 0 ? 0 : errno; }

int SerialWriteAll(int fd, const uint8_t* data, size_t count, std::chrono::steady_clock::time_point deadline,
                   size_t& written) {
  using namespace std::chrono;
  written = 0;
  while (written < count) {
    const ssize_t n = write(fd, data + written, count - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
      pollfd p{fd, POLLOUT, 0};
      const int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 60000)));
      if (rc < 0 && errno != EINTR) return errno;
      if (rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return EIO;
      continue;
    }
    return n < 0 ? errno : EIO;
  }
  return 0;
}

int SerialOutputQueued(int fd, size_t& count) {
  int n = 0;
  if (ioctl(fd, TIOCOUTQ, &n) != 0) return errno;
  count = n > 0 ? static_cast<size_t>(n) : 0;
  return 0;
}

OutputQueuedFn g_serialOutputQueued = SerialOutputQueued;

SerialRead SerialReadByte(int fd, uint8_t& b) {
  for (;;) {
    const ssize_t n = read(fd, &b, 1);
    if (n == 1) return SerialRead::Byte;
    // With VMIN = VTIME = 0 a terminal says "nothing" by 0 as well as by EAGAIN; a terminal
    // that has hung up also reads 0, which its poll tells apart.
    if (n == 0) return SerialRead::Nothing;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return SerialRead::Nothing;
    return SerialRead::Gone;  // EIO once the other side has gone, ENODEV, ...
  }
}

SerialWait SerialWaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  for (;;) {
    auto left = duration_cast<nanoseconds>(deadline - steady_clock::now());
    if (left.count() < 0) left = nanoseconds(0);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
    pollfd p{fd, POLLIN, 0};
    const int rc = ppoll(&p, 1, &ts, nullptr);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return SerialWait::Hangup;
    }
    // A hung-up terminal also reports POLLIN (reads then give end of file): look at the
    // hang-up first.
    if (rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return SerialWait::Hangup;
    if (rc > 0 && (p.revents & POLLIN)) return SerialWait::Readable;
    if (left.count() == 0) return SerialWait::TimedOut;
  }
}
