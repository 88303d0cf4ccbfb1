#pragma once
// One error model for every call of this layer: a call that fails returns false (or nothing)
// and keeps its failure here, as the errno-like value the callers test and the system's own
// code and words, which messages and the trace show. errno is set to the value as well.
#include <string>

struct SystemError {
  int value = 0;           // errno-like: ENOENT, EACCES, EEXIST, ENOSPC, EWOULDBLOCK, ...
  unsigned long code = 0;  // the system's own: errno, or GetLastError() on Windows
  std::string message;     // the system's words for `code`, UTF-8
};

// The failure of the last call of this layer on this thread that failed.
const SystemError& LastSystemError();

// The words for an errno value that a caller kept (a port's last failure).
std::string ErrnoMessage(int value);

// For this layer's own sources: keeps a failure for LastSystemError() and sets errno.
// `code` is the system's own code; on POSIX systems it is the errno value itself.
void KeepSystemError(int value, unsigned long code);
inline void KeepErrno(int value) { KeepSystemError(value, static_cast<unsigned long>(value)); }
// The system's words for its own code (system_message*.cpp).
std::string SystemCodeMessage(unsigned long code);
