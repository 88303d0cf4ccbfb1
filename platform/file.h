#pragma once
// Files by UTF-8 name and by handle: what the code above this layer needs of the file system,
// the same on every system (file.cpp: POSIX descriptors; file_win32.cpp: wide Win32 calls, so
// that any name works in any process, a host of the library included). A call that fails
// returns false, -1 or nothing and keeps its reason (system_error.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/system_error.h"

enum class FileType { Regular, Directory, Link, Fifo, CharDevice, BlockDevice, Socket, Other };

// Tells two files apart: device and inode, or on Windows volume serial number and file index.
struct FileId {
  uint64_t device = 0;
  uint64_t index = 0;
  bool operator==(const FileId& o) const { return device == o.device && index == o.index; }
  bool operator!=(const FileId& o) const { return !(*this == o); }
};

struct FileStatus {
  FileType type = FileType::Other;
  FileId id;
  uint64_t size = 0;
  int64_t modifiedNs = 0;       // last write, in nanoseconds since 1970
  bool writeProtected = false;  // no write bit at all: Windows' read-only attribute, binding everyone
  // For a replacement that is to be what the old file was (POSIX; 0 on Windows).
  uint32_t permissions = 0;
  uint32_t owner = 0, group = 0;
};

// What stands at `path`, links followed unless `followLinks` is false. Nothing is opened that
// could move a device: a Windows device name (COM3, NUL, \\.\...) is described by its name.
std::optional<FileStatus> PathStatus(const std::string& path, bool followLinks = true);

// "a folder", "a FIFO or pipe", "a character device", ...: what a path is when it is not a file.
const char* FileTypeWords(FileType type);

// Why no file may be written (created or replaced) at `path`: "" when nothing stands there or
// a regular file does, or a link leads to one or to nothing yet; else what stands there: "a
// FIFO or pipe", "a symbolic link to a character device". Looked at, never opened.
std::string NotAFileToWrite(const std::string& path);

enum class OpenMode {
  Read,        // an existing file, to read
  ReadWrite,   // an existing file, to read and to write in place
  Append,      // to write at its end; made when missing
  ReadAppend,  // to read, and to write at its end; made when missing
  CreateNew,   // to write a new file: fails (EEXIST) where anything stands, a link too
};

// An open file. Opening never waits: a FIFO without a partner is refused, not waited for, and
// a terminal does not become the controlling one; callers look at Status() for what they got.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static File Open(const std::string& path, OpenMode mode);
  // A folder, for Lock() and Sync() only.
  static File OpenDirectory(const std::string& path);
  // A new file beside `target` in its folder, under a name no other file has; the name in
  // `tempPath`. For a replacement that MoveReplacing() then puts in the target's place.
  static File CreateBeside(const std::string& target, std::string& tempPath);

  bool IsOpen() const;
  std::optional<FileStatus> Status() const;
  // Bytes read, 0 at the end, -1 on failure. An interrupted call is repeated.
  long long Read(void* buffer, size_t size);
  // The same at `offset`, leaving the position where it was.
  long long ReadAt(void* buffer, size_t size, uint64_t offset);
  bool Seek(uint64_t offset);
  // Every byte or false (ENOSPC for a disk that took none).
  bool WriteAll(const void* data, size_t size);
  bool Truncate(uint64_t size);
  bool Sync();
  // An advisory lock on the whole file that the same calls of other processes respect; `wait`
  // false fails at once with EWOULDBLOCK while another holds it. ENOLCK where the file system
  // has no locks.
  bool Lock(bool wait);
  bool Unlock();
  // Gives this (new) file the permissions and, where we may, the owner of `model`.
  void TakeAccessOf(const FileStatus& model);
  // Closes; false when the system reports a failure only now (a full disk, a network folder).
  bool Close();

 private:
  intptr_t handle_ = -1;
  bool append_ = false;
};

// Puts `from` in the place of `to`, replacing what is there as one step: a reader sees the old
// or the new file, never a part. Written through to the disk on Windows.
bool MoveReplacing(const std::string& from, const std::string& to);
bool RemoveFile(const std::string& path);
// One folder, readable by its user only (the folders we make hold settings and traces).
bool MakeDirectory(const std::string& path);
// Every missing folder above `file`.
void MakeParentDirectories(const std::string& file);
// The path with every link resolved, absolute, for a path that exists.
std::optional<std::string> ResolvedPath(const std::string& path);
// Whether two names in one folder name one entry there: byte for byte on POSIX systems,
// without regard to case on Windows, as its file systems compare names.
bool SameNameInFolder(const std::string& a, const std::string& b);
// Whether this process may write the existing file at `path`.
bool MayWrite(const std::string& path);
