#include "sim/SimPty.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) ThrowErrno("tcgetattr");
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) ThrowErrno("tcsetattr");
}

}  // namespace

SimPty::SimPty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) ThrowErrno("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) ThrowErrno("unlockpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) ThrowErrno("ptsname");
  path_ = name;

  // The simulator keeps the device open itself: otherwise every close of the PC's port
  // would hang up the master (EIO, POLLHUP) until the next open. Raw mode, so that the
  // device's line discipline neither echoes the answers back nor translates a byte (the
  // master's side is raw from the driver).
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) ThrowErrno("open " + path_);
  MakeRaw(slave_);

  // Packet mode reports the PC's purge (tcflush) on the master: the one sign, on a line
  // without modem signals, that a download is about to start over.
  int on = 1;
  if (ioctl(master_, TIOCPKT, &on) != 0) ThrowErrno("TIOCPKT");

  // Opens and closes of the device show who uses the port; the simulator's own open above
  // comes before the watch and is not counted.
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && inotify_add_watch(watch_, path_.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    close(watch_);
    watch_ = -1;
  }
}

SimPty::~SimPty() {
  if (watch_ >= 0) close(watch_);
  if (slave_ >= 0) close(slave_);
  CloseMaster();
}

void SimPty::CloseMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

std::vector<SimPty::PortChange> SimPty::ReadPortChanges() {
  std::vector<PortChange> changes;
  if (watch_ < 0) return changes;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(watch_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_OPEN) {
        if (foreignOpens_++ == 0) changes.push_back(PortChange::Opened);
      }
      if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        if (foreignOpens_ > 0 && --foreignOpens_ == 0) {
          // A program that set exclusive use and ended without clearing it would lock every
          // later open out: the flag belongs to the device, which the simulator keeps open.
          if (slave_ >= 0) (void)ioctl(slave_, TIOCNXCL);
          changes.push_back(PortChange::Closed);
        }
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return changes;
}

DeviceLink::DeviceLink(std::string path, std::string device) : path_(std::move(path)), device_(std::move(device)) {
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
    throw std::runtime_error(path_ + " exists and is not a symbolic link; not replaced");
  // Made under a temporary name and renamed, so that PATH never points nowhere.
  const std::string temporary = path_ + ".vantrel-sim-" + std::to_string(getpid());
  (void)unlink(temporary.c_str());
  if (symlink(device_.c_str(), temporary.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), "symlink " + temporary);
  if (rename(temporary.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    (void)unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), "rename to " + path_);
  }
}

DeviceLink::~DeviceLink() { Remove(); }

void DeviceLink::Remove() {
  if (path_.empty()) return;
  char target[4096];
  const ssize_t n = readlink(path_.c_str(), target, sizeof target - 1);
  if (n >= 0 && std::string(target, static_cast<size_t>(n)) == device_) (void)unlink(path_.c_str());
  path_.clear();
}
