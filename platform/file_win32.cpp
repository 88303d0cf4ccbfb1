// Files on wide Win32 handles: names from UTF-8 by NativePath, never through the C library's
// narrow calls, which take the process's ANSI code page (a host of the library chooses it).
#include "platform/file.h"

#include <windows.h>

#include <cerrno>

#include "platform/utf8_text.h"
#include "platform/win32_error.h"
#include "platform/win32_path.h"

namespace {

// Every CreateFileW here passes this, so none of these handles stops another one from reading,
// writing, renaming or deleting the file.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Returns false so that a call can end in "|| Fail()". It must run straight after the failing
// call, since a later system call may overwrite GetLastError.
bool Fail() {
  KeepWin32Error(GetLastError());
  return false;
}

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// FILETIME counts from 1601 and the result from 1970: 116444736010000000 steps leave 10000000,
// times 100 is 1000000000 ns, one second into 1970. Earlier times come out negative.
int64_t NsFromFiletime(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // 100 ns steps since 1601.
  constexpr int64_t kEpochDiff = 116444736000000000LL;
  return (static_cast<int64_t>(u.QuadPart) - kEpochDiff) * 100;
}

std::optional<FileStatus> StatusOfHandle(HANDLE h, bool linkItself) {
  FileStatus s;
  const DWORD type = GetFileType(h);
  // Consoles, serial ports and pipes have no file information to ask for, so they return with only
  // the type set.
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    s.type = type == FILE_TYPE_CHAR ? FileType::CharDevice : FileType::Fifo;
    return s;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    Fail();
    return std::nullopt;
  }
  // The index halves join to 64 bits, as the size does below: high 1 and low 5 give 4294967301.
  // The index is unique only within a volume, hence the serial number beside it.
  s.id = {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  s.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.modifiedNs = NsFromFiletime(info.ftLastWriteTime);
  s.writeProtected = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // A link to a folder carries the directory attribute too, so the link test has to come first.
  if (linkItself && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    s.type = FileType::Link;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    s.type = FileType::Directory;
  else
    s.type = FileType::Regular;
  return s;
}

// A handle that reads nothing and locks nothing: attributes can be read even of a file that
// another program holds exclusively.
HANDLE OpenToLook(const std::wstring& w, bool followLinks) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; without it PathStatus and
  // ResolvedPath would fail on folders.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(w.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

}  // namespace

std::optional<FileStatus> PathStatus(const std::string& path, bool followLinks) {
  if (path.empty()) {
    KeepWin32Error(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  // A device is answered by its name alone and never opened, as opening a serial port can move its
  // modem lines.
  if (IsDeviceName(path)) {
    FileStatus s;
    s.type = FileType::CharDevice;
    return s;
  }
  std::wstring w;
  if (!NativePath(path, w)) return std::nullopt;
  const HANDLE h = OpenToLook(w, followLinks);
  if (h == INVALID_HANDLE_VALUE) {
    Fail();
    return std::nullopt;
  }
  auto s = StatusOfHandle(h, !followLinks);
  CloseHandle(h);
  return s;
}

// On failure the returned File is not open and the reason is kept for LastSystemError, which
// CreateBeside compares with EEXIST to decide whether to try another name.
File File::Open(const std::string& path, OpenMode mode) {
  File f;
  std::wstring w;
  if (!NativePath(path, w)) return f;
  DWORD access = GENERIC_READ, disposition = OPEN_EXISTING, flags = FILE_ATTRIBUTE_NORMAL;
  switch (mode) {
    case OpenMode::Read: break;
    case OpenMode::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    // OPEN_ALWAYS creates a missing file and leaves an existing one's contents alone. The position
    // starts at 0; it is append_ that sends each write to the end.
    case OpenMode::Append: access = GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    case OpenMode::ReadAppend: access = GENERIC_READ | GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    case OpenMode::CreateNew:
      access = GENERIC_WRITE;
      disposition = CREATE_NEW;
      // A link that already has this name makes CREATE_NEW fail instead of being followed to its
      // target.
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
      break;
  }
  const HANDLE h = CreateFileW(w.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail();
    return f;
  }
  f.handle_ = reinterpret_cast<intptr_t>(h);
  f.append_ = mode == OpenMode::Append || mode == OpenMode::ReadAppend;
  return f;
}

File File::OpenDirectory(const std::string& path) {
  File f;
  std::wstring w;
  // An empty path means the current folder, which is what DirPart yields for a bare file name.
  if (!NativePath(path.empty() ? "." : path, w)) return f;
  const HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    Fail();
  else
    f.handle_ = reinterpret_cast<intptr_t>(h);
  return f;
}

// A name ends at the last of these: "C:name" is in the current folder of drive C.
extern const char kFolderSeparators[] = "/\\:";

bool File::IsOpen() const { return handle_ != -1; }

std::optional<FileStatus> File::Status() const { return StatusOfHandle(H(handle_), false); }

// Returns the bytes read, 0 at the end and -1 on failure. One call reads at most 1 GiB, because
// ReadFile counts in a DWORD, so callers loop until 0.
long long File::Read(void* buffer, size_t size) {
  DWORD got = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!ReadFile(H(handle_), buffer, want, &got, nullptr)) {
    const DWORD e = GetLastError();
    // A broken pipe means the writer has closed its end, which for a reader is the end of the
    // data.
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return 0;
    KeepWin32Error(e);
    return -1;
  }
  return got;
}

// Saving the position, reading and putting it back are separate calls, so no other thread may use
// the same File in between.
long long File::ReadAt(void* buffer, size_t size, uint64_t offset) {
  // A read at an offset moves a synchronous handle's position; pread does not, so it is put back.
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(H(handle_), zero, &position, FILE_CURRENT)) return Fail(), -1;
  OVERLAPPED ov{};
  // The offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFULL);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  const bool ok = ReadFile(H(handle_), buffer, want, &got, &ov);
  // The error is taken before the position is restored, since that call may overwrite it.
  const DWORD e = ok ? 0 : GetLastError();
  SetFilePointerEx(H(handle_), position, nullptr, FILE_BEGIN);
  if (!ok) {
    // With an OVERLAPPED offset at or behind the end, ReadFile fails with this code instead of
    // succeeding with 0 bytes.
    if (e == ERROR_HANDLE_EOF) return 0;
    KeepWin32Error(e);
    return -1;
  }
  return got;
}

// Going past the end is allowed and does not grow the file by itself. In append mode it moves
// reads only, as WriteAll ignores the position.
bool File::Seek(uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN) || Fail();
}

// Loops in pieces of at most 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5. After a failure the earlier
// pieces stay in the file; size 0 succeeds without a system call.
bool File::WriteAll(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD put = 0;
    // At the end of the file as O_APPEND does: an offset of all ones means "the end".
    OVERLAPPED ov{};
    ov.Offset = ov.OffsetHigh = 0xFFFFFFFF;
    if (!WriteFile(H(handle_), p, want, &put, append_ ? &ov : nullptr)) return Fail();
    // A write that succeeds with 0 bytes would repeat forever, so it counts as a full disk.
    if (put == 0) {
      KeepWin32Error(ERROR_DISK_FULL);
      return false;
    }
    p += put;
    size -= put;
  }
  return true;
}

// SetEndOfFile cuts or extends at the current position, so the seek comes first, and the position
// stays at the new end.
bool File::Truncate(uint64_t size) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  return (SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN) && SetEndOfFile(H(handle_))) || Fail();
}

bool File::Sync() { return FlushFileBuffers(H(handle_)) || Fail(); }

bool File::Lock(bool wait) {
  // Windows' locks bind every handle: while it is held, only this handle reads and writes.
  OVERLAPPED ov{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(H(handle_), flags, 0, MAXDWORD, MAXDWORD, &ov)) return true;
  // DirectoryLock retries only on EWOULDBLOCK; ENOLCK makes it stop at once and go on with the
  // mutex alone.
  const DWORD e = GetLastError();
  // A folder's handle or a file system without locks.
  if (e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_PARAMETER ||
      e == ERROR_ACCESS_DENIED)
    KeepSystemError(ENOLCK, e);
  else
    KeepWin32Error(e);
  return false;
}

bool File::Unlock() {
  OVERLAPPED ov{};
  // The range must equal the one Lock took, from offset 0 with both length halves MAXDWORD, or
  // Windows refuses to unlock it.
  return UnlockFileEx(H(handle_), 0, MAXDWORD, MAXDWORD, &ov) || Fail();
}

void File::TakeAccessOf(const FileStatus&) {
  // A new file takes its folder's access rights, as the old one did; a read-only file is never
  // replaced.
}

bool File::Close() {
  if (handle_ == -1) return true;
  const HANDLE h = H(handle_);
  // Cleared before the handle is closed, so a second Close, such as the destructor's, cannot close
  // a handle value that the system has since given out again.
  handle_ = -1;
  return CloseHandle(h) || Fail();
}

bool MoveReplacing(const std::string& from, const std::string& to) {
  std::wstring a, b;
  if (!NativePath(from, a) || !NativePath(to, b)) return false;
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a copy,
  // which could be seen half done.
  return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) || Fail();
}

bool RemoveFile(const std::string& path) {
  std::wstring w;
  // DeleteFileW removes a link itself, not its target, and fails on folders and read-only files.
  return NativePath(path, w) && (DeleteFileW(w.c_str()) || Fail());
}

bool MakeDirectory(const std::string& path) {
  // The new folder takes the access rights of its parent: under the user's profile, the
  // user's alone.
  std::wstring w;
  // Makes one level only and fails if the folder exists; MakeParentDirectories calls it from the
  // outermost folder inwards and ignores that failure.
  return NativePath(path, w) && (CreateDirectoryW(w.c_str(), nullptr) || Fail());
}

// Follows links, so the path must exist. A device is not opened: a last part "com3" gives
// "//./COM3".
std::optional<std::string> ResolvedPath(const std::string& path) {
  if (IsDeviceName(path)) {
    std::string name = path.substr(path.find_last_of("/\\:") == std::string::npos ? 0 : path.find_last_of("/\\:") + 1);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return "//./" + name;
  }
  std::wstring w;
  if (!NativePath(path, w)) return std::nullopt;
  const HANDLE h = OpenToLook(w, true);
  if (h == INVALID_HANDLE_VALUE) {
    Fail();
    return std::nullopt;
  }
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, &final[0], static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  // On success n is the length without the terminator; if the buffer is too small, it is the size
  // needed with it. A path of 300 characters first gives 301, then 300 in the larger buffer.
  if (n >= final.size()) {
    final.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, &final[0], static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  }
  const DWORD e = GetLastError();
  CloseHandle(h);
  // Still too long after the second call means that the path grew in between, for example by a
  // rename.
  if (n == 0 || n >= final.size()) {
    KeepWin32Error(n == 0 ? e : ERROR_FILENAME_EXCED_RANGE);
    return std::nullopt;
  }
  final.resize(n);
  return PathFromNative(final);
}

bool MayWrite(const std::string& path) {
  std::wstring w;
  if (IsDeviceName(path) || !NativePath(path, w)) return false;
  const DWORD attributes = GetFileAttributesW(w.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail();
  if (attributes & FILE_ATTRIBUTE_READONLY) return false;
  // The open below lacks FILE_FLAG_BACKUP_SEMANTICS and would fail on any folder, so folders are
  // answered from their attributes.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
  // The access rights decide; asking for the right to write opens nothing else.
  const HANDLE h = CreateFileW(w.c_str(), FILE_WRITE_DATA, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  // A sharing violation says that another handle is in the way just now, not that the right to
  // write is missing.
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return true;
}

// Ignores case by the system's own table, whatever the user's language, and beyond ASCII, unlike
// SameName for INI keys. A failed comparison counts as different.
bool SameNameInFolder(const std::string& a, const std::string& b) {
  const std::wstring wa = WideFromUtf8(a), wb = WideFromUtf8(b);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()),
                              TRUE) == CSTR_EQUAL;
}
