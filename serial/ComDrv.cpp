#include "serial/ComDrv.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/serial_lines.h"
#include "platform/serial_device.h"
#include "platform/serial_port.h"
#include "texts/Texts.h"

namespace {

constexpr uint32_t kAllowedBaud[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                     19200, 38400, 56000, 57600, 115200, 128000, 256000};

TextId StatusTextId(uint16_t wStatus) {
  switch (wStatus) {
    case TComDrv::stNoPort: return TextId::PortNone;
    case TComDrv::stCannotOpen: return TextId::PortCannotOpen;
    case TComDrv::stBadBaud: return TextId::PortBadBaud;
    case TComDrv::stSetState: return TextId::PortSetState;
    case TComDrv::stSetTimeouts: return TextId::PortSetTimeouts;
    case TComDrv::stSetMask: return TextId::PortSetMask;
    default: return TextId::PortClosed;  // closed, and any value without a text of its own
  }
}

// 8N1: a start bit, eight data bits and a stop bit for every byte.
constexpr uint64_t kBitsPerByte = 10;

}  // namespace

namespace {

std::string ComDrvFailureText(int32_t nCode, int sysErrno) {
  std::string text;
  switch (nCode) {
    case TComDrv::stNoPort: text = "port: no port chosen"; break;
    case TComDrv::stBadBaud: text = "port: rate not allowed"; break;
    case TComDrv::stCannotOpen: text = "port: cannot be opened"; break;
    case TComDrv::stSetState: text = "port: cannot set the line parameters"; break;
    default: text = "port: cannot be set up"; break;
  }
  if (sysErrno != 0) text += std::string(" (") + std::strerror(sysErrno) + ")";
  return text;
}

}  // namespace

E_ComDrv::E_ComDrv(int32_t code, int sysErrno)
    : std::runtime_error(ComDrvFailureText(code, sysErrno)), nCode(code), nErrno(sysErrno) {}

TComDrv::TComDrv(uint16_t wCom, uint32_t dwBaudRate) : dwBaud(dwBaudRate), wCOM(wCom) {}

TComDrv::~TComDrv() { Close(); }

bool TComDrv::IsAllowedBaud(uint32_t dwRate) {
  for (uint32_t allowed : kAllowedBaud) {
    if (allowed == dwRate) return true;
  }
  return false;
}

std::chrono::nanoseconds TComDrv::WireTime(size_t nBytes, uint32_t dwRate) {
  if (dwRate == 0) return std::chrono::nanoseconds(0);
  const uint64_t bits = static_cast<uint64_t>(nBytes) * kBitsPerByte;
  return std::chrono::nanoseconds((bits * 1000000000ull + dwRate - 1) / dwRate);
}

void TComDrv::Fail(uint16_t wCode, int sysErrno) {
  if (fd_ >= 0) {
    SerialClose(fd_);
    fd_ = -1;
  }
  nLastErrno = sysErrno;
  wStatus = wCode;
  throw E_ComDrv(wCode, sysErrno);
}

void TComDrv::Open() {
  Close();
  nLastErrno = 0;
  if (wCOM == 0 && sDevice.empty()) Fail(stNoPort, 0);

  const std::string path = sDevice.empty() ? SerialDeviceForPort(wCOM) : sDevice;
  if (int err = SerialOpen(path, fd_)) Fail(stCannotOpen, err);

  // The rate is checked only now, with the device in hand, as the port always did: the
  // status then says "unknown rate" only for a port that exists.
  if (!IsAllowedBaud(dwBaud)) Fail(stBadBaud, 0);
  if (int err = SerialSetLine(fd_, dwBaud)) Fail(stSetState, err);
  if (int err = SerialSetReadReturnsAtOnce(fd_)) Fail(stSetTimeouts, err);
  // Nothing waits for comm events here, so there is no event mask to set and status 7 does
  // not arise; in its place the driver is asked to pass received bytes on at once.
  SerialRequestLowLatency(fd_);

  g_modemLineRequest(fd_, ModemLine::Dtr, true);
  g_modemLineRequest(fd_, ModemLine::Rts, true);
  sComDebug.clear();
  // The driver may have taken a rate a little off the one asked for; the bytes' time on the
  // line follows the one it took.
  const uint32_t dwTaken = SerialLineRate(fd_);
  dwOpenBaud_ = dwTaken != 0 ? dwTaken : dwBaud;
  lineFreeAt_ = std::chrono::steady_clock::time_point{};
  fOpen = true;
  wStatus = stOpen;
}

void TComDrv::Close() {
  if (fOpen) {
    fOpen = false;
    g_modemLineRequest(fd_, ModemLine::Rts, false);
    g_modemLineRequest(fd_, ModemLine::Dtr, false);
    SerialClose(fd_);
    fd_ = -1;
  }
  wStatus = stClosed;
}

void TComDrv::Purge() {
  if (!fOpen) return;
  (void)SerialPurge(fd_);
}

void TComDrv::ClearError() {
  // A Windows port stops all transfers after a line error until the error is cleared. A
  // Linux terminal has no such state: a framing or overrun error costs the byte concerned
  // and nothing after it. So there is nothing to clear here, nor before each transfer.
}

bool TComDrv::WriteByte(uint8_t b) {
  if (!fOpen) return false;
  const auto start = std::chrono::steady_clock::now();
  if (SerialWriteAll(fd_, &b, 1) != 0) return false;
  lineFreeAt_ = std::max(start, lineFreeAt_) + WireTime(1, dwOpenBaud_);
  if (fComDebug) sComDebug.push_back(static_cast<char>(b));
  return true;
}

bool TComDrv::WriteString(const std::string& s) {
  if (!fOpen) return false;
  // Linux takes a whole line into the driver at once and the write returns at that moment,
  // when not one bit may have gone out yet. The line is done when the driver says its
  // output is drained, but never before its bytes can have crossed the line: a pseudo-
  // terminal or a USB adapter may say so while they are still on their way.
  const auto start = std::chrono::steady_clock::now();
  if (SerialWriteAll(fd_, reinterpret_cast<const uint8_t*>(s.data()), s.size()) != 0) return false;
  lineFreeAt_ = std::max(start, lineFreeAt_) + WireTime(s.size(), dwOpenBaud_);
  if (fComDebug) sComDebug += s;
  return WaitSent();
}

bool TComDrv::WaitSent() {
  if (!fOpen) return false;
  if (SerialDrain(fd_) != 0) return false;
  WaitUntil(lineFreeAt_);
  return true;
}

std::string TComDrv::DiscardInput() {
  // Bounded, so that a device that never stops talking cannot hold the sender here; what
  // comes after the bound is as stale as what came before and will not be taken either.
  constexpr size_t kMaxDiscard = 1 << 16;
  std::string discarded;
  uint8_t b = 0;
  while (discarded.size() < kMaxDiscard && ReadByte(b)) discarded.push_back(static_cast<char>(b));
  return discarded;
}

bool TComDrv::ReadByte(uint8_t& b) {
  if (!fOpen) return false;
  uint8_t got = 0;
  if (SerialReadByte(fd_, got) != SerialRead::Byte) return false;
  b = got;
  if (fComDebug) sComDebug += std::to_string(got);
  return true;
}

bool TComDrv::WaitReadable(int timeoutMs) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  // Callers poll ReadByte in a loop around this wait; on a closed or vanished port neither
  // can ever succeed, so the wait is slept out to keep that loop from spinning.
  if (!fOpen) {
    WaitUntil(deadline);
    return false;
  }
  switch (SerialWaitReadable(fd_, deadline)) {
    case SerialWait::Readable: return true;
    case SerialWait::TimedOut: return false;
    case SerialWait::Hangup: break;
  }
  WaitUntil(deadline);
  return false;
}

void TComDrv::SetDtr(bool on) { (void)g_modemLineRequest(fd_, ModemLine::Dtr, on); }

void TComDrv::SetRts(bool on) { (void)g_modemLineRequest(fd_, ModemLine::Rts, on); }

std::string TComDrv::GetStatusText() const {
  const TextId id = fOpen ? TextId::PortOpen : StatusTextId(wStatus);
  return "COM" + std::to_string(wCOM) + ":" + std::to_string(dwBaud) + ",n,8,1: " + Text(id);
}
