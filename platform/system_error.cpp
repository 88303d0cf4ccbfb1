/*
 * Keeps each thread's latest failure until the next one overwrites it.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace {

thread_local SystemError tl_last;

}  // namespace

const SystemError& LastSystemError() { return tl_last; }

std::string ErrnoMessage(int value) { return std::strerror(value); }

void KeepSystemError(int value, unsigned long code) {
  tl_last.value = value;
  tl_last.code = code;
  tl_last.message = SystemCodeMessage(code);
  // Set last, because building the message may itself change errno.
  errno = value;
}
