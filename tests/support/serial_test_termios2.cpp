// termios2 read-back for the serial tests, apart from everything else because the kernel's
// <asm/termbits.h> and the C library's <termios.h> cannot share a translation unit.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "support/serial_test_pty.h"

bool ReadLineSettings(int fd, TestLineSettings& out) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  out.ospeed = t.c_ospeed;
  out.ispeed = t.c_ispeed;
  out.outputRateIsFree = (t.c_cflag & CBAUD) == BOTHER;
  out.cs8 = (t.c_cflag & CSIZE) == CS8;
  out.parity = (t.c_cflag & PARENB) != 0;
  out.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  out.rtsCts = (t.c_cflag & CRTSCTS) != 0;
  out.local = (t.c_cflag & CLOCAL) != 0;
  out.receiverOn = (t.c_cflag & CREAD) != 0;
  out.hangupOnClose = (t.c_cflag & HUPCL) != 0;
  out.xonOut = (t.c_iflag & IXON) != 0;
  out.xonIn = (t.c_iflag & IXOFF) != 0;
  out.xonAny = (t.c_iflag & IXANY) != 0;
  out.crToNl = (t.c_iflag & ICRNL) != 0;
  out.strip = (t.c_iflag & ISTRIP) != 0;
  out.canonical = (t.c_lflag & ICANON) != 0;
  out.echo = (t.c_lflag & ECHO) != 0;
  out.signals = (t.c_lflag & ISIG) != 0;
  out.outputProcessing = (t.c_oflag & OPOST) != 0;
  out.vmin = t.c_cc[VMIN];
  out.vtime = t.c_cc[VTIME];
  return true;
}
