// Files on POSIX descriptors.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// Returns false every time, so that `call == 0 || Fail()` keeps the reason and gives the result in
// one expression. It has to run before another call can change errno.
bool Fail() {
  KeepErrno(errno);
  return false;
}

FileType TypeOf(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return FileType::Regular;
    case S_IFDIR: return FileType::Directory;
    case S_IFLNK: return FileType::Link;
    case S_IFIFO: return FileType::Fifo;
    case S_IFCHR: return FileType::CharDevice;
    case S_IFBLK: return FileType::BlockDevice;
    case S_IFSOCK: return FileType::Socket;
    default: return FileType::Other;
  }
}

FileStatus StatusFrom(const struct stat& st) {
  FileStatus s;
  s.type = TypeOf(st.st_mode);
  s.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  s.size = static_cast<uint64_t>(st.st_size);
  // Widened before the multiplication, so the product is formed in 64 bits: 2 s and 5 ns become
  // 2000000005.
  s.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // Looks at the write bits of owner, group and others together: 0444 is protected, 0644 is not.
  // Whether this process may write is MayWrite()'s question.
  s.writeProtected = (st.st_mode & 0222) == 0;
  s.permissions = st.st_mode & 07777;
  s.owner = st.st_uid;
  s.group = st.st_gid;
  return s;
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

std::optional<FileStatus> PathStatus(const std::string& path, bool followLinks) {
  struct stat st;
  // stat describes what a link leads to, so FileType::Link can come only from the lstat branch.
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    Fail();
    return std::nullopt;
  }
  return StatusFrom(st);
}

File File::Open(const std::string& path, OpenMode mode) {
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's partner; it changes nothing for
  // a regular file.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::Append: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
    case OpenMode::ReadAppend: flags |= O_RDWR | O_APPEND | O_CREAT; break;
    case OpenMode::CreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  File f;
  int fd;
  do {
    // The permissions count only for the modes with O_CREAT, and the process's umask narrows them:
    // 0666 under umask 022 makes 0644.
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail();
    return f;
  }
  f.handle_ = fd;
  f.append_ = mode == OpenMode::Append || mode == OpenMode::ReadAppend;
  return f;
}

File File::OpenDirectory(const std::string& path) {
  File f;
  // An empty path stands for the current folder; O_DIRECTORY makes the open fail on anything that
  // is not a folder.
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    Fail();
  else
    f.handle_ = fd;
  return f;
}

// A name ends at the last of these.
extern const char kFolderSeparators[] = "/";

bool File::IsOpen() const { return handle_ >= 0; }

std::optional<FileStatus> File::Status() const {
  struct stat st;
  if (::fstat(Fd(handle_), &st) != 0) {
    Fail();
    return std::nullopt;
  }
  return StatusFrom(st);
}

// A short count is handed on as it is: fewer bytes than `size` need not mean the end of the file,
// so a caller that wants them all has to loop until 0.
long long File::Read(void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(Fd(handle_), buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return Fail(), -1;
  }
}

long long File::ReadAt(void* buffer, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(Fd(handle_), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return n;
    if (errno != EINTR) return Fail(), -1;
  }
}

bool File::Seek(uint64_t offset) {
  // off_t is signed, so a larger offset would turn negative in the cast below.
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    KeepErrno(EINVAL);
    return false;
  }
  const off_t at = ::lseek(Fd(handle_), static_cast<off_t>(offset), SEEK_SET);
  if (at < 0) return Fail();
  return true;
}

// A short write goes on where it stopped: if 60 of 100 bytes are taken, the next round writes 40
// from p + 60. After a failure the bytes already written stay in the file; a size of 0 succeeds
// without a call.
bool File::WriteAll(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(Fd(handle_), p, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so one is supplied before Fail() reads it.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return Fail();
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool File::Truncate(uint64_t size) {
  return ::ftruncate(Fd(handle_), static_cast<off_t>(size)) == 0 || Fail();
}

bool File::Sync() { return ::fsync(Fd(handle_)) == 0 || Fail(); }

bool File::Lock(bool wait) {
  for (;;) {
    // flock ties the lock to the open file, not to the process: a second File opened on the same
    // path conflicts with this one even within one process, and closing the descriptor gives the
    // lock up.
    if (::flock(Fd(handle_), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
    if (errno != EINTR) return Fail();
  }
}

bool File::Unlock() { return ::flock(Fd(handle_), LOCK_UN) == 0 || Fail(); }

// Best effort: a refused change is neither returned nor kept as the error, and the file stays
// usable with the access it has.
void File::TakeAccessOf(const FileStatus& model) {
  (void)::fchmod(Fd(handle_), model.permissions);
  // Only root may hand the file back to its owner; for anyone else it becomes ours.
  if (model.owner != ::geteuid() || model.group != ::getegid())
    (void)::fchown(Fd(handle_), model.owner, model.group);
}

bool File::Close() {
  if (handle_ < 0) return true;
  const int fd = Fd(handle_);
  // Cleared before the close, so the object counts as closed whatever the result, and a second
  // Close() returns true without touching a descriptor number that may since belong to another
  // file.
  handle_ = -1;
  // Linux closes the descriptor even when close reports EINTR: never close it twice.
  return ::close(fd) == 0 || errno == EINTR || Fail();
}

// rename works only within one file system (EXDEV otherwise), hence temporary files made beside
// their target.
bool MoveReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 || Fail();
}

// Removes the name itself: for a symbolic link the link goes and its target stays.
bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || Fail(); }

// Makes the last component only, and fails with EEXIST when something already stands there.
bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || Fail(); }

std::optional<std::string> ResolvedPath(const std::string& path) {
  // With a null buffer realpath allocates the result itself, and it has to be released with free.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    Fail();
    return std::nullopt;
  }
  std::string resolved(real);
  std::free(real);
  return resolved;
}

// access judges by the real user id, not the effective one; a missing file gives false as well.
bool MayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }


// "a.hex" and "A.hex" are two entries here.
bool SameNameInFolder(const std::string& a, const std::string& b) { return a == b; }
