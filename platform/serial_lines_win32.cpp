// DTR and RTS by EscapeCommFunction; kept apart so that tests can put a recorder in the
// function's place.
#include "platform/serial_lines.h"

#include "platform/serial_handle_win32.h"

bool ModemLineIoctl(int fd, ModemLine line, bool raise) {
  const HANDLE h = SerialHandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD request = line == ModemLine::Dtr ? (raise ? SETDTR : CLRDTR) : (raise ? SETRTS : CLRRTS);
  return EscapeCommFunction(h, request) != 0;
}

ModemLineFn g_modemLineRequest = ModemLineIoctl;
