// The line settings through termios2, in a file of their own: the kernel's <asm/termbits.h>,
// which alone has termios2 and BOTHER, defines the same names as the C library's <termios.h>,
// and the two cannot meet in one translation unit. BOTHER is what lets 14400, 56000, 128000
// and 256000 be set at all; the older interface knows only its fixed Bnnn rates.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

#include "platform/serial_port.h"  // plain types only, nothing of <termios.h>

namespace {

// A UART's own tolerance is a few percent; a driver that had to go further than this has
// given us another rate (the 8250 falls back to 9600 for a rate its clock cannot divide).
constexpr uint32_t kRateTolerancePercent = 2;

bool RateClose(uint32_t have, uint32_t want) {
  const uint64_t diff = have > want ? have - want : want - have;
  return diff * 100 <= static_cast<uint64_t>(want) * kRateTolerancePercent;
}

}  // namespace

int SerialSetLine(int fd, uint32_t baud) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;

  // Every byte value passes unchanged in both directions: no translation, no stripping, no
  // XON/XOFF, no echo or signals, no output processing. A byte with a framing error is
  // handed on (as 0) rather than dropped, so counts stay right.
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                 IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | NOFLSH | TOSTOP | IEXTEN);
  // 8N1; CLOCAL so that the modem status lines neither block nor hang us up; HUPCL off so
  // that closing does not move DTR and RTS: only the driver's own requests do.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL | CBAUD |
                 (CBAUD << IBSHIFT));
  t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  t.c_ospeed = baud;
  t.c_ispeed = baud;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;

  termios2 now{};
  if (ioctl(fd, TCGETS2, &now) != 0) return errno;
  if (!RateClose(now.c_ospeed, baud) || !RateClose(now.c_ispeed, baud)) return EINVAL;
  return 0;
}

uint32_t SerialLineRate(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

int SerialSetReadReturnsAtOnce(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}
