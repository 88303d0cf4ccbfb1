// The POSIX calls of the core on the wide Win32 functions (platform/win32/posix_compat.h).
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <string>

#include "platform/win32_text.h"
#include "sys/ioctl.h"

// Called twice: the first call only counts the wide characters, the second fills a string of that
// size. Invalid UTF-8 fails as a whole instead of being patched up, and since an empty text also
// gives an empty result, only `ok` tells the two apart.
std::wstring WideFromUtf8(const std::string& text, bool* ok) {
  if (ok) *ok = true;
  if (text.empty()) return L"";
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) {
    if (ok) *ok = false;
    return L"";
  }
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      &out[0], n);
  return out;
}

// Has no `ok`: a failed conversion comes back as an empty string, just like an empty text.
std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n,
                      nullptr, nullptr);
  return out;
}

// When the text is not UTF-8 the result is empty, so callers test `ok` before they hand the path
// to Windows.
std::wstring WidePath(const std::string& path, bool* ok) {
  std::wstring w = WideFromUtf8(path, ok);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

// Takes the value of GetLastError(), which must be fetched before another Win32 call can overwrite
// it. Several codes share one errno, and whatever is not listed becomes EIO.
int ErrnoFromWin32(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
  }
}

namespace {

// COM1 to COM256, LPT, CON, NUL, AUX, PRN and anything under \\.\: device names. Opening one
// to look at it would open the device (a serial port moves its lines on open), so such a name
// is described without being touched.
bool IsDeviceName(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
  // Only the last path component counts, up to its first dot and in capitals: "C:/logs/com3.txt"
  // becomes "COM3" and is a device, while "COMPORT" fails the digit test and "COM" alone is too
  // short.
  size_t start = path.find_last_of("/\\:");
  std::string base = start == std::string::npos ? path : path.substr(start + 1);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (base == "CON" || base == "NUL" || base == "AUX" || base == "PRN" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  if ((base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base.size() > 3) {
    for (size_t i = 3; i < base.size(); ++i)
      if (base[i] < '0' || base[i] > '9') return false;
    return true;
  }
  return false;
}

void TimespecFromFiletime(const FILETIME& ft, struct timespec& ts, time_t& sec) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  // 100 ns steps since 1601 to seconds and nanoseconds since 1970.
  constexpr unsigned long long kEpochDiff = 116444736000000000ULL;
  // Times before 1970 become 0. A value 15000001 steps past the epoch gives 1 second and 5000001 *
  // 100 = 500000100 nanoseconds.
  const unsigned long long t = u.QuadPart >= kEpochDiff ? u.QuadPart - kEpochDiff : 0;
  ts.tv_sec = static_cast<time_t>(t / 10000000ULL);
  ts.tv_nsec = static_cast<long>((t % 10000000ULL) * 100);
  sec = ts.tv_sec;
}

// Shared by the path and the descriptor variants; the handle stays the caller's. Devices and pipes
// are answered from their type alone, with size and times left at zero, because the file
// information call below is meant for files on disk.
int StatFromHandle(HANDLE h, struct vantrel_stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_nlink = 1;
  const DWORD type = GetFileType(h);
  if (type == FILE_TYPE_CHAR) {
    st->st_mode = S_IFCHR | 0666;
    return 0;
  }
  if (type == FILE_TYPE_PIPE) {
    st->st_mode = S_IFIFO | 0666;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    errno = ErrnoFromWin32(GetLastError());
    return -1;
  }
  st->st_dev = info.dwVolumeSerialNumber;
  // The file index comes in two 32-bit halves: high 1 and low 2 give 4294967298. Together with the
  // volume serial number it tells whether two paths name the same file.
  st->st_ino = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  st->st_nlink = info.nNumberOfLinks;
  st->st_size = static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) |
                                       info.nFileSizeLow);
  // The read-only attribute is the one write bit Windows has.
  const unsigned int perm = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  // Tested before the directory attribute, since a link to a directory carries both and would
  // otherwise be reported as a directory.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    st->st_mode = S_IFLNK | 0777;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    st->st_mode = S_IFDIR | perm | 0111;
  else
    st->st_mode = S_IFREG | perm;
  TimespecFromFiletime(info.ftLastWriteTime, st->st_mtim, st->st_mtime);
  return 0;
}

// Order matters: the device test comes before anything is opened, so a name such as COM3 never
// reaches CreateFileW.
int StatPath(const char* path, struct vantrel_stat* st, bool follow) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  if (IsDeviceName(path)) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0666;
    st->st_nlink = 1;
    return 0;
  }
  bool ok = false;
  const std::wstring w = WidePath(path, &ok);
  if (!ok) {
    errno = ENOENT;
    return -1;
  }
  // No access right asked for: the attributes can be read even of a file that another program
  // holds exclusively, and nothing is locked by looking.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  // With this flag the link itself is opened, without it the target. The backup flag set above is
  // what lets CreateFileW open directories at all.
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoFromWin32(GetLastError());
    return -1;
  }
  // errno is already set inside StatFromHandle on failure, so CloseHandle cannot disturb the error
  // that is reported.
  const int rc = StatFromHandle(h, st);
  CloseHandle(h);
  return rc;
}

}  // namespace

int vantrel_stat(const char* path, struct vantrel_stat* st) { return StatPath(path, st, true); }
int vantrel_lstat(const char* path, struct vantrel_stat* st) { return StatPath(path, st, false); }

// The handle still belongs to the C runtime's descriptor and must not be closed here.
int vantrel_fstat(int fd, struct vantrel_stat* st) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) {
    errno = EBADF;
    return -1;
  }
  return StatFromHandle(reinterpret_cast<HANDLE>(h), st);
}

// POSIX rename replaces an existing target, which MoveFileExW does only when asked. Write-through
// makes it return only once the move has reached the disk.
int vantrel_rename(const char* from, const char* to) {
  bool okFrom = false, okTo = false;
  const std::wstring a = WidePath(from, &okFrom), b = WidePath(to, &okTo);
  if (!okFrom || !okTo) {
    errno = ENOENT;
    return -1;
  }
  if (!MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    errno = ErrnoFromWin32(GetLastError());
    return -1;
  }
  return 0;
}

int vantrel_unlink(const char* path) {
  bool ok = false;
  const std::wstring w = WidePath(path, &ok);
  if (!ok || !DeleteFileW(w.c_str())) {
    // With a path that is not UTF-8 no Win32 call was made, so GetLastError() would be stale;
    // ENOENT is given instead.
    errno = ok ? ErrnoFromWin32(GetLastError()) : ENOENT;
    return -1;
  }
  return 0;
}

// The mode argument is ignored. A directory that exists already gives EEXIST through
// ErrnoFromWin32.
int vantrel_mkdir(const char* path, int) {
  bool ok = false;
  const std::wstring w = WidePath(path, &ok);
  if (!ok || !CreateDirectoryW(w.c_str(), nullptr)) {
    errno = ok ? ErrnoFromWin32(GetLastError()) : ENOENT;
    return -1;
  }
  return 0;
}

// Looks at attributes only: the path must exist, and for W_OK the read-only attribute must be
// clear. Other mode bits are not examined.
int vantrel_access(const char* path, int mode) {
  bool ok = false;
  const std::wstring w = WidePath(path, &ok);
  const DWORD attr = ok ? GetFileAttributesW(w.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attr == INVALID_FILE_ATTRIBUTES) {
    errno = ok ? ErrnoFromWin32(GetLastError()) : ENOENT;
    return -1;
  }
  if ((mode & W_OK) && (attr & FILE_ATTRIBUTE_READONLY)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

// Works on the text of the path: it is made absolute against the current directory, without
// opening the file or following links.
char* realpath(const char* path, char* resolved) {
  bool ok = false;
  const std::wstring w = WidePath(path, &ok);
  if (!ok) {
    errno = ENOENT;
    return nullptr;
  }
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    errno = ErrnoFromWin32(GetLastError());
    return nullptr;
  }
  // The sizing call counts the closing NUL, the filling call does not: for "C:\a" n is 5 and m is
  // 4, so the resize drops the NUL.
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
  full.resize(m);
  const std::string out = Utf8FromWide(full);
  // Without a buffer the result is allocated and the caller frees it. A caller's own buffer must
  // hold PATH_MAX bytes, the closing NUL included.
  if (!resolved) return _strdup(out.c_str());
  if (out.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(resolved, out.c_str(), out.size() + 1);
  return resolved;
}

ssize_t pread(int fd, void* buf, size_t count, long long offset) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED ov{};
  // The offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFULL);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  DWORD got = 0;
  // One call reads at most 1 GiB, so a larger request comes back short and the caller has to go on
  // from there.
  const DWORD want = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
  if (!ReadFile(reinterpret_cast<HANDLE>(h), buf, want, &got, &ov)) {
    const DWORD e = GetLastError();
    // Reading at or past the end is an error to Windows but a plain 0 to callers of pread.
    if (e == ERROR_HANDLE_EOF) return 0;
    errno = ErrnoFromWin32(e);
    return -1;
  }
  return static_cast<ssize_t>(got);
}

int fsync(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1 || !FlushFileBuffers(reinterpret_cast<HANDLE>(h))) {
    errno = h == -1 ? EBADF : ErrnoFromWin32(GetLastError());
    return -1;
  }
  return 0;
}

// The lock covers the whole possible range from offset 0, and unlocking has to name that same
// range. With neither LOCK_EX nor LOCK_NB the lock is shared and the call waits.
int flock(int fd, int operation) {
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED ov{};
  HANDLE handle = reinterpret_cast<HANDLE>(h);
  if (operation & LOCK_UN) {
    if (!UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &ov)) {
      errno = ErrnoFromWin32(GetLastError());
      return -1;
    }
    return 0;
  }
  DWORD flags = 0;
  if (operation & LOCK_EX) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  if (operation & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (!LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &ov)) {
    const DWORD e = GetLastError();
    // A lock held elsewhere must show as EWOULDBLOCK, which ErrnoFromWin32 would turn into EBUSY.
    errno = (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) ? EWOULDBLOCK : ErrnoFromWin32(e);
    return -1;
  }
  return 0;
}

int ioctl(int fd, unsigned long request, ...) {
  // Checked before the variable argument is read, because only this request is known to pass a
  // winsize pointer.
  if (request != TIOCGWINSZ) {
    errno = EINVAL;
    return -1;
  }
  va_list ap;
  va_start(ap, request);
  auto* ws = va_arg(ap, struct winsize*);
  va_end(ap);
  const intptr_t h = _get_osfhandle(fd);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h == -1 || !GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(h), &info)) {
    errno = ENOTTY;
    return -1;
  }
  // The window's edges are inclusive: Left 0 and Right 79 make 80 columns.
  ws->ws_col = static_cast<unsigned short>(info.srWindow.Right - info.srWindow.Left + 1);
  ws->ws_row = static_cast<unsigned short>(info.srWindow.Bottom - info.srWindow.Top + 1);
  ws->ws_xpixel = ws->ws_ypixel = 0;
  return 0;
}

// ---- console control events as SIGINT ----

namespace {

// Windows runs the control handler on a thread of its own, hence the atomic. This flag says
// whether a stop is due; the event only wakes a waiting thread.
std::atomic<bool> g_stopPending{false};
std::atomic<bool> g_handlerInstalled{false};
HANDLE g_stopEvent = nullptr;

BOOL WINAPI ConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      // Set before the event, so that a thread woken by it finds the flag raised.
      g_stopPending = true;
      SetEvent(g_stopEvent);
      if (type == CTRL_CLOSE_EVENT) {
        // Windows ends the process when this returns (and at the latest after 5 s): the time
        // in between lets the run stop at its next safe point and release the port.
        Sleep(4500);
      }
      // TRUE marks the event as handled, which keeps the default handler from ending the process
      // on Ctrl+C.
      return TRUE;
    default: return FALSE;
  }
}

void InstallConsoleControl() {
  bool expected = false;
  // Only the first caller gets past this; later calls leave the event and the handler as they are.
  if (!g_handlerInstalled.compare_exchange_strong(expected, true)) return;
  // Created before the handler is registered, so the handler never meets a null event. It resets
  // itself once it has released a waiter.
  g_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetConsoleCtrlHandler(ConsoleControl, TRUE);
}

}  // namespace

int sigemptyset(sigset_t* set) {
  *set = 0;
  return 0;
}

int sigaddset(sigset_t* set, int sig) {
  // A set is a 64-bit mask with one bit per signal number, so SIGINT (2) is the value 4 and larger
  // numbers would shift out of range.
  if (sig <= 0 || sig >= 64) {
    errno = EINVAL;
    return -1;
  }
  *set |= static_cast<sigset_t>(1ULL << sig);
  return 0;
}

// No mask is kept: blocking SIGINT installs the console handler, anything else has no effect, and
// `old` reads as empty. Call this before sigtimedwait, which otherwise has no event to wait on.
int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  if (old) *old = 0;
  if (how == SIG_BLOCK && set && (*set & (1ULL << SIGINT))) InstallConsoleControl();
  return 0;
}

int sigtimedwait(const sigset_t* set, siginfo_t*, const struct timespec* timeout) {
  const bool wantsInt = set && (*set & (1ULL << SIGINT));
  DWORD ms = INFINITE;
  if (timeout) {
    // Rounded up to whole milliseconds, so that a wait of 1 ns becomes 1 ms and not a busy loop of
    // zero waits.
    const long long total = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_nsec + 999999) / 1000000;
    // The cap stays below INFINITE, so a very long timeout cannot turn into an endless one.
    ms = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(total);
  }
  if (wantsInt && g_stopEvent) {
    // A stop that came before the call is reported at once. The exchange clears the flag, so
    // several presses before one call count as a single SIGINT.
    if (g_stopPending.exchange(false)) return SIGINT;
    WaitForSingleObject(g_stopEvent, ms);
    if (g_stopPending.exchange(false)) return SIGINT;
  } else {
    // Nothing can arrive here, so the time is simply slept through and reported as a timeout.
    Sleep(ms);
  }
  errno = EAGAIN;
  return -1;
}

// ---- start-up of every program of the Windows build ----

namespace {

// Zero means that there is nothing to put back.
UINT g_consoleOutputCp = 0;

void RestoreConsole() {
  if (g_consoleOutputCp != 0) SetConsoleOutputCP(g_consoleOutputCp);
}

// Files are opened as bytes (CR LF stays CR LF, as in the container and the INI), and the
// console shows UTF-8 so that umlauts print; the console's own code page is restored at exit,
// as the window it belongs to outlives us.
struct StartUp {
  // Runs before main, because g_startUp is a global object. The exit handler is registered only if
  // the code page was really changed; without a console or with UTF-8 already set, the saved value
  // returns to 0.
  StartUp() {
    _fmode = _O_BINARY;
    g_consoleOutputCp = GetConsoleOutputCP();
    if (g_consoleOutputCp != 0 && g_consoleOutputCp != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
      std::atexit(RestoreConsole);
    else
      g_consoleOutputCp = 0;
  }
} g_startUp;

}  // namespace

int vantrel_gethostname(char* name, size_t size) {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buf, &n)) {
    errno = EIO;
    return -1;
  }
  // GetComputerNameW has set n to the length without the NUL, while the caller's buffer needs one
  // byte more than the UTF-8 text: a name of 8 bytes needs a size of 9.
  const std::string s = Utf8FromWide(std::wstring(buf, n));
  if (s.size() + 1 > size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(name, s.c_str(), s.size() + 1);
  return 0;
}
