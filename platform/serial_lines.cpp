// DTR and RTS by the modem-control requests; kept apart so that tests can put a recorder in
// the function's place.
#include "platform/serial_lines.h"

#include <sys/ioctl.h>

bool ModemLineIoctl(int fd, ModemLine line, bool raise) {
  int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
  return ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

ModemLineFn g_modemLineRequest = ModemLineIoctl;
