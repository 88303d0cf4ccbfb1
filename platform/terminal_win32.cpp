// The C library's isatty is true for every character device, the NUL device too; a console is
// what has a console mode.
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

namespace {

HANDLE ConsoleOf(int fd) {
  const intptr_t h = _get_osfhandle(fd);
  DWORD mode;
  if (h == -1 || !GetConsoleMode(reinterpret_cast<HANDLE>(h), &mode)) return nullptr;
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

bool IsTerminal(int fd) { return ConsoleOf(fd) != nullptr; }

int TerminalWidth(int fd) {
  const HANDLE h = ConsoleOf(fd);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!h || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}
