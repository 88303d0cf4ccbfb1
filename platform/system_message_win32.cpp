// Windows' own words for its error codes, in the user's language, and the errno-like value the
// callers test. A code not named below is EIO for the callers; its words still say what it is.
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/system_error.h"
#include "platform/utf8_text.h"
#include "platform/win32_error.h"

std::string SystemCodeMessage(unsigned long code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and writes its address into text, hence the cast of a pointer
  // to the pointer. Ignoring inserts leaves placeholders such as %1 as they are, since no
  // arguments are passed.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // Copied before LocalFree gives the buffer back.
  std::wstring words = n > 0 && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  // System messages usually end in a full stop and a line break; without them the code can follow,
  // as in "Access is denied (Windows error 5)".
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ' ||
                            words.back() == L'.'))
    words.pop_back();
  // Reached when the system has no text for the code, or only characters stripped above.
  if (words.empty()) return "Windows error " + std::to_string(code);
  return Utf8FromWide(words) + " (Windows error " + std::to_string(code) + ")";
}

int ErrnoFromWin32(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return EBUSY;
    // LockFileEx reports a lock held elsewhere this way when told not to wait.
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING: return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    default: return EIO;
  }
}

// The original code goes along because the mapping folds several codes into one value.
void KeepWin32Error(unsigned long error) { KeepSystemError(ErrnoFromWin32(error), error); }
