// The serial device as a Win32 comm handle: opened exclusively (Windows shares no comm port),
// 8N1 binary without flow control, reads that return at once, and a wait for the first byte
// that lets the driver do the waiting.
#include "platform/serial_port.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/serial_driver_win32.h"
#include "platform/serial_handle_win32.h"
#include "platform/win32_error.h"
#include "platform/win32_path.h"

SerialDriverCalls g_serialDriver = {ReadFile, WriteFile, ClearCommError, SetCommTimeouts};

namespace {

struct Slot {
  HANDLE h = INVALID_HANDLE_VALUE;
  // A wait for the first byte has to read it; it is kept here for the next read.
  bool hasPending = false;
  uint8_t pending = 0;
  // A write may take twice its bytes' time on the line: milliseconds a byte, from the rate.
  DWORD writeMsPerByte = 0;
};

// Half a second more than the bytes' own time before a write counts as stalled.
constexpr DWORD kWriteStallMarginMs = 500;
// A wait for the first byte that a driver ends with nothing, long before its time, this many
// times in a row: the driver has given up on its device (some say so only this way).
constexpr int kEmptyReturnsOfAGoneDevice = 3;

std::mutex g_slotsMutex;
std::vector<Slot> g_slots;

Slot* SlotOf(int fd) {
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  if (fd < 0 || static_cast<size_t>(fd) >= g_slots.size()) return nullptr;
  Slot* s = &g_slots[static_cast<size_t>(fd)];
  return s->h == INVALID_HANDLE_VALUE ? nullptr : s;
}

int AddSlot(HANDLE h) {
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  for (size_t i = 0; i < g_slots.size(); ++i) {
    if (g_slots[i].h == INVALID_HANDLE_VALUE) {
      g_slots[i] = Slot{h, false, 0, 0};
      return static_cast<int>(i);
    }
  }
  // A slot's address must stay valid while its port is in use: grow only into reserve.
  if (g_slots.size() == g_slots.capacity()) return -1;
  g_slots.push_back(Slot{h, false, 0, 0});
  return static_cast<int>(g_slots.size() - 1);
}

struct ReserveSlots {
  ReserveSlots() { g_slots.reserve(256); }
} g_reserveSlots;

int OpenErrno(DWORD error) {
  switch (error) {
    // Another program has the port: Windows says "access denied" for that.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EBUSY;
    default: return ErrnoFromWin32(error);
  }
}

bool SetTimeouts(const Slot& s, DWORD interval, DWORD multiplier, DWORD constant) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = interval;
  t.ReadTotalTimeoutMultiplier = multiplier;
  t.ReadTotalTimeoutConstant = constant;
  // A driver that takes nothing more (a stalled adapter) ends the write instead of holding it
  // for ever; before the rate is set, writes have no limit.
  t.WriteTotalTimeoutMultiplier = s.writeMsPerByte;
  t.WriteTotalTimeoutConstant = s.writeMsPerByte == 0 ? 0 : kWriteStallMarginMs;
  return g_serialDriver.setCommTimeouts(s.h, &t) != 0;
}

void ClearError(HANDLE h) {
  // After a line error a Windows port stops every transfer until the error is cleared.
  DWORD errors = 0;
  (void)g_serialDriver.clearCommError(h, &errors, nullptr);
}

// What a failed transfer says about the device: every one of these means it has gone or the
// driver has given up on it (a pulled USB adapter answers with any of them).
int TransferErrno(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_FILE_NOT_FOUND: return ENODEV;
    case ERROR_OPERATION_ABORTED: return ECANCELED;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;  // ERROR_BAD_COMMAND, ERROR_GEN_FAILURE, ...
  }
}

}  // namespace

uint32_t SerialLineRate(int fd) {
  Slot* s = SlotOf(fd);
  if (!s) return 0;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  return GetCommState(s->h, &dcb) ? dcb.BaudRate : 0;
}

HANDLE SerialHandleOf(int fd) {
  Slot* s = SlotOf(fd);
  return s ? s->h : INVALID_HANDLE_VALUE;
}

int SerialAdoptHandle(HANDLE h, unsigned baud) {
  const int fd = AddSlot(h);
  if (Slot* s = SlotOf(fd)) s->writeMsPerByte = baud == 0 ? 0 : static_cast<DWORD>((2 * 10000 + baud - 1) / baud);
  return fd;
}

int SerialOpen(const std::string& path, int& fd) {
  fd = -1;
  // COMn alone names a port only up to COM9; the \\.\ form reaches every number.
  std::string device = path;
  if (device.rfind("\\\\.\\", 0) != 0 && device.rfind("//./", 0) != 0 && device.size() > 3 &&
      (device[0] == 'C' || device[0] == 'c') && (device[1] == 'O' || device[1] == 'o') &&
      (device[2] == 'M' || device[2] == 'm'))
    device = "\\\\.\\" + device;
  std::wstring w;
  if (!NativePath(device, w) || w.empty()) return ENOENT;
  // Share mode 0: nobody else may have the port while we do.
  const HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OpenErrno(GetLastError());
  // A file, a pipe or a console is no port: without comm state it is refused.
  DCB probe{};
  probe.DCBlength = sizeof probe;
  if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &probe)) {
    CloseHandle(h);
    return ENOTTY;
  }
  fd = AddSlot(h);
  if (fd < 0) {
    CloseHandle(h);
    return EMFILE;
  }
  return 0;
}

void SerialClose(int fd) {
  std::lock_guard<std::mutex> lock(g_slotsMutex);
  if (fd < 0 || static_cast<size_t>(fd) >= g_slots.size()) return;
  Slot& s = g_slots[static_cast<size_t>(fd)];
  if (s.h != INVALID_HANDLE_VALUE) CloseHandle(s.h);
  s = Slot{};
}

int SerialSetLine(int fd, uint32_t baud) {
  Slot* s = SlotOf(fd);
  if (!s) return EBADF;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(s->h, &dcb)) return EIO;
  dcb.BaudRate = baud;
  dcb.fBinary = 1;
  dcb.fParity = 1;  // with no parity bit there is nothing to check
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;  // the lines move only when we ask
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;  // NUL bytes are data
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = 0;
  dcb.XonLim = 32;
  dcb.XoffLim = 64;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = static_cast<char>(0xFE);
  dcb.EofChar = static_cast<char>(0xFC);
  dcb.EvtChar = 0x0D;
  if (!SetCommState(s->h, &dcb)) return EINVAL;
  // A driver may take a rate it cannot make and run at another: read it back.
  DCB now{};
  now.DCBlength = sizeof now;
  if (!GetCommState(s->h, &now)) return EIO;
  if (now.BaudRate != baud || now.ByteSize != 8 || now.Parity != NOPARITY || now.StopBits != ONESTOPBIT)
    return EINVAL;
  s->writeMsPerByte = static_cast<DWORD>((2 * 10000 + baud - 1) / baud);
  (void)SetCommMask(s->h, EV_RXCHAR | EV_RXFLAG);
  return 0;
}

int SerialSetReadReturnsAtOnce(int fd) {
  Slot* s = SlotOf(fd);
  if (!s) return EBADF;
  return SetTimeouts(*s, MAXDWORD, 0, 0) ? 0 : EIO;
}

bool SerialRequestLowLatency(int) {
  // Windows drivers have their own latency settings (the FTDI driver's latency timer in the
  // device manager); there is no request for it on the handle.
  return false;
}

void SerialRestoreLatency(int) {}

int SerialPurge(int fd) {
  Slot* s = SlotOf(fd);
  if (!s) return EBADF;
  s->hasPending = false;
  const bool ok = PurgeComm(s->h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
  ClearError(s->h);
  return ok ? 0 : EIO;
}

int SerialWriteAll(int fd, const uint8_t* data, size_t count, std::chrono::steady_clock::time_point deadline,
                   size_t& written) {
  written = 0;
  Slot* s = SlotOf(fd);
  if (!s) return EBADF;
  ClearError(s->h);
  // In pieces of about a quarter of a second on the line, so that the caller's deadline is
  // looked at while a slow line takes a long text.
  const size_t piece = s->writeMsPerByte == 0 ? 0x10000 : std::max<size_t>(1, 500 / s->writeMsPerByte);
  while (written < count) {
    if (written > 0 && std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
    const DWORD want = static_cast<DWORD>(std::min(count - written, piece));
    DWORD done = 0;
    if (!g_serialDriver.writeFile(s->h, data + written, want, &done, nullptr)) return TransferErrno(GetLastError());
    written += done;
    if (done < want) return ETIMEDOUT;  // the write time-out: the driver took no more
  }
  return 0;
}

int SerialOutputQueued(int fd, size_t& count) {
  Slot* s = SlotOf(fd);
  if (!s) return EBADF;
  DWORD errors = 0;
  COMSTAT stat{};
  if (!g_serialDriver.clearCommError(s->h, &errors, &stat)) return TransferErrno(GetLastError());
  count = stat.cbOutQue;
  return 0;
}

OutputQueuedFn g_serialOutputQueued = SerialOutputQueued;

SerialRead SerialReadByte(int fd, uint8_t& b) {
  Slot* s = SlotOf(fd);
  if (!s) {
    errno = EBADF;
    return SerialRead::Gone;
  }
  if (s->hasPending) {
    s->hasPending = false;
    b = s->pending;
    return SerialRead::Byte;
  }
  ClearError(s->h);
  DWORD got = 0;
  if (!g_serialDriver.readFile(s->h, &b, 1, &got, nullptr)) {
    errno = TransferErrno(GetLastError());
    return SerialRead::Gone;
  }
  return got == 1 ? SerialRead::Byte : SerialRead::Nothing;
}

SerialWait SerialWaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  Slot* s = SlotOf(fd);
  if (!s) return SerialWait::Hangup;
  if (s->hasPending) return SerialWait::Readable;
  ClearError(s->h);
  int emptyAtOnce = 0;
  for (;;) {
    // MAXDWORD, MAXDWORD, n: the read returns with the first byte that arrives, or after n ms
    // with none. The milliseconds are rounded up, so that the wait never ends early.
    const auto left = duration_cast<nanoseconds>(deadline - steady_clock::now()).count();
    const long long ms = left <= 0 ? 0 : (left + 999999) / 1000000;
    const DWORD constant = ms >= static_cast<long long>(MAXDWORD - 1) ? MAXDWORD - 1 : static_cast<DWORD>(ms);
    if (constant > 0 && !SetTimeouts(*s, MAXDWORD, MAXDWORD, constant)) return SerialWait::Hangup;
    const auto asked = steady_clock::now();
    DWORD got = 0;
    uint8_t b = 0;
    const bool ok = g_serialDriver.readFile(s->h, &b, 1, &got, nullptr) != 0;
    if (constant > 0) (void)SetTimeouts(*s, MAXDWORD, 0, 0);
    if (!ok) return SerialWait::Hangup;
    if (got == 1) {
      s->pending = b;
      s->hasPending = true;
      return SerialWait::Readable;
    }
    if (steady_clock::now() >= deadline) return SerialWait::TimedOut;
    // Nothing, before the time. A driver that gave up a little early gets the rest; one that
    // keeps returning at once has lost its device.
    if (constant >= 20 && steady_clock::now() - asked < milliseconds(constant / 2)) {
      if (++emptyAtOnce >= kEmptyReturnsOfAGoneDevice) return SerialWait::Hangup;
    } else {
      emptyAtOnce = 0;
    }
  }
}
