// The serial device as a Win32 comm handle: opened exclusively (Windows shares no comm port),
// 8N1 binary without flow control, reads that return at once, and a wait for the first byte
// that lets the driver do the waiting.
#include "platform/serial_port.h"

#include <windows.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/serial_handle_win32.h"
#include "platform/win32_error.h"
#include "platform/win32_path.h"

namespace {

struct Slot {
  HANDLE h = INVALID_HANDLE_VALUE;
  // A wait for the first byte has to read it; it is kept here for the next read.
  bool hasPending = false;
  uint8_t pending = 0;
};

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
      g_slots[i] = Slot{h, false, 0};
      return static_cast<int>(i);
    }
  }
  // A slot's address must stay valid while its port is in use: grow only into reserve.
  if (g_slots.size() == g_slots.capacity()) return -1;
  g_slots.push_back(Slot{h, false, 0});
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

bool SetTimeouts(HANDLE h, DWORD interval, DWORD multiplier, DWORD constant) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = interval;
  t.ReadTotalTimeoutMultiplier = multiplier;
  t.ReadTotalTimeoutConstant = constant;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 0;  // writes have no time-out: they end when all is taken
  return SetCommTimeouts(h, &t) != 0;
}

void ClearError(HANDLE h) {
  // After a line error a Windows port stops every transfer until the error is cleared.
  DWORD errors = 0;
  (void)ClearCommError(h, &errors, nullptr);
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
  (void)SetCommMask(s->h, EV_RXCHAR | EV_RXFLAG);
  return 0;
}

int SerialSetReadReturnsAtOnce(int fd) {
  Slot* s = SlotOf(fd);
  if (!s) return EBADF;
  return SetTimeouts(s->h, MAXDWORD, 0, 0) ? 0 : EIO;
}

void SerialRequestLowLatency(int) {
  // Windows drivers have their own latency settings (the FTDI driver's latency timer in the
  // device manager); there is no request for it on the handle.
}

int SerialPurge(int fd) {
  Slot* s = SlotOf(fd);
  if (!s) return EBADF;
  s->hasPending = false;
  const bool ok = PurgeComm(s->h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != 0;
  ClearError(s->h);
  return ok ? 0 : EIO;
}

int SerialWriteAll(int fd, const uint8_t* data, size_t count) {
  Slot* s = SlotOf(fd);
  if (!s) return EBADF;
  ClearError(s->h);
  while (count > 0) {
    const DWORD want = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
    DWORD done = 0;
    if (!WriteFile(s->h, data, want, &done, nullptr)) return EIO;  // the device has gone
    if (done == 0) return EIO;
    data += done;
    count -= done;
  }
  return 0;
}

int SerialDrain(int fd) {
  Slot* s = SlotOf(fd);
  if (!s) return EBADF;
  return FlushFileBuffers(s->h) ? 0 : EIO;
}

SerialRead SerialReadByte(int fd, uint8_t& b) {
  Slot* s = SlotOf(fd);
  if (!s) return SerialRead::Failed;
  if (s->hasPending) {
    s->hasPending = false;
    b = s->pending;
    return SerialRead::Byte;
  }
  ClearError(s->h);
  DWORD got = 0;
  if (!ReadFile(s->h, &b, 1, &got, nullptr)) return SerialRead::Failed;
  return got == 1 ? SerialRead::Byte : SerialRead::Nothing;
}

SerialWait SerialWaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  Slot* s = SlotOf(fd);
  if (!s) return SerialWait::Hangup;
  if (s->hasPending) return SerialWait::Readable;
  // MAXDWORD, MAXDWORD, n: the read returns with the first byte that arrives, or after n ms
  // with none. The milliseconds are rounded up, so that the wait never ends early.
  const auto left = duration_cast<nanoseconds>(deadline - steady_clock::now()).count();
  const long long ms = left <= 0 ? 0 : (left + 999999) / 1000000;
  DWORD constant = ms >= static_cast<long long>(MAXDWORD - 1) ? MAXDWORD - 1 : static_cast<DWORD>(ms);
  ClearError(s->h);
  DWORD got = 0;
  uint8_t b = 0;
  bool ok;
  if (constant == 0) {
    ok = ReadFile(s->h, &b, 1, &got, nullptr) != 0;  // the at-once settings are in force
  } else {
    if (!SetTimeouts(s->h, MAXDWORD, MAXDWORD, constant)) return SerialWait::Hangup;
    ok = ReadFile(s->h, &b, 1, &got, nullptr) != 0;
    if (!SetTimeouts(s->h, MAXDWORD, 0, 0)) return SerialWait::Hangup;
  }
  if (!ok) return SerialWait::Hangup;
  if (got == 1) {
    s->pending = b;
    s->hasPending = true;
    return SerialWait::Readable;
  }
  // Nothing in time. A driver that gave up a little before the deadline gets the rest.
  while (steady_clock::now() < deadline) {
    const auto rest = duration_cast<milliseconds>(deadline - steady_clock::now()).count() + 1;
    if (!SetTimeouts(s->h, MAXDWORD, MAXDWORD, static_cast<DWORD>(rest))) return SerialWait::Hangup;
    ok = ReadFile(s->h, &b, 1, &got, nullptr) != 0;
    (void)SetTimeouts(s->h, MAXDWORD, 0, 0);
    if (!ok) return SerialWait::Hangup;
    if (got == 1) {
      s->pending = b;
      s->hasPending = true;
      return SerialWait::Readable;
    }
  }
  return SerialWait::TimedOut;
}
