#include "serial/ComDrv.h"

#include <algorithm>
#include <cerrno>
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

// What a driver may take beyond twice the bytes' time on the line before it counts as
// stalled: USB adapters move data in frames, and a loaded machine schedules late.
constexpr auto kStallMargin = std::chrono::milliseconds(500);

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

void TComDrv::Lost(const char* sWhat, int sysErrno) {
  // The device stays open until the owner closes the port, as after any run.
  throw E_ComLost(sWhat, sysErrno);
}

void TComDrv::ThrowIfStopped() const {
  if (pStop != nullptr && pStop->load()) throw E_ComStopped();
}

void TComDrv::SleepUntil(std::chrono::steady_clock::time_point end) const {
  using namespace std::chrono;
  if (pStop == nullptr) {
    WaitUntil(end);
    return;
  }
  for (;;) {
    ThrowIfStopped();
    const auto now = steady_clock::now();
    if (now >= end) return;
    WaitUntil(std::min(end, now + milliseconds(kStopCheckMs)));
  }
}

std::chrono::steady_clock::time_point TComDrv::WriteDeadline(size_t nBytes) const {
  const auto now = std::chrono::steady_clock::now();
  const auto ahead = lineFreeAt_ > now ? lineFreeAt_ - now : std::chrono::steady_clock::duration::zero();
  return now + 2 * (ahead + WireTime(nBytes, dwOpenBaud_)) + kStallMargin;
}

uint64_t TComDrv::LineFreeTickMs() const {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(lineFreeAt_.time_since_epoch()).count();
  return ns <= 0 ? 0 : static_cast<uint64_t>((ns + 999999) / 1000000);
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
  // not arise; in its place the driver is asked to pass received bytes on at once, for as
  // long as the port is held.
  fLowLatencySet_ = SerialRequestLowLatency(fd_);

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
    if (fLowLatencySet_) SerialRestoreLatency(fd_);
    fLowLatencySet_ = false;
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

bool TComDrv::Write(const uint8_t* data, size_t count) {
  using namespace std::chrono;
  drainBy_ = WriteDeadline(count);
  const auto stalledAt = drainBy_;
  for (;;) {
    // In slices, so that the stop flag is seen while the driver holds the write.
    const auto sliceEnd =
        pStop == nullptr ? stalledAt : std::min(stalledAt, steady_clock::now() + milliseconds(kStopCheckMs));
    size_t written = 0;
    const int err = SerialWriteAll(fd_, data, count, sliceEnd, written);
    if (err == 0) return true;
    if (err != ETIMEDOUT) Lost("writing failed", err);
    if (steady_clock::now() >= stalledAt) Lost("the driver takes nothing more", err);
    ThrowIfStopped();
    data += written;
    count -= written;
  }
}

bool TComDrv::WriteByte(uint8_t b) {
  if (!fOpen) return false;
  ThrowIfStopped();
  const auto start = std::chrono::steady_clock::now();
  Write(&b, 1);
  lineFreeAt_ = std::max(start, lineFreeAt_) + WireTime(1, dwOpenBaud_);
  if (fComDebug) sComDebug.push_back(static_cast<char>(b));
  return true;
}

bool TComDrv::WriteString(const std::string& s) {
  if (!fOpen) return false;
  ThrowIfStopped();
  // The kernel takes a whole line at once and the write returns at that moment, when not one
  // bit may have gone out yet. The line cannot be done before its bytes have crossed the
  // line, nor while the driver still holds some of them. The driver is asked, not waited
  // for: the wait for the answer that follows is the only wait of a line.
  const auto start = std::chrono::steady_clock::now();
  Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  lineFreeAt_ = std::max(start, lineFreeAt_) + WireTime(s.size(), dwOpenBaud_);
  if (fComDebug) sComDebug += s;
  return true;
}

bool TComDrv::HoldsUnsent() {
  if (!fOpen) return false;
  size_t queued = 0;
  if (g_serialOutputQueued(fd_, queued) != 0 || queued == 0) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now > drainBy_) Lost("the driver sends nothing more", ETIMEDOUT);
  lineFreeAt_ = std::max(lineFreeAt_, now + WireTime(queued, dwOpenBaud_));
  return true;
}

bool TComDrv::WaitSent() {
  if (!fOpen) return false;
  const auto stalledAt = WriteDeadline(0);
  for (;;) {
    SleepUntil(lineFreeAt_);
    size_t queued = 0;
    if (g_serialOutputQueued(fd_, queued) != 0 || queued == 0) return true;
    // The driver is slower than the line: a USB adapter between frames, or one that has
    // stopped sending.
    const auto now = std::chrono::steady_clock::now();
    if (now > stalledAt) Lost("the driver sends nothing more", ETIMEDOUT);
    lineFreeAt_ = now + WireTime(queued, dwOpenBaud_);
  }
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
  switch (SerialReadByte(fd_, got)) {
    case SerialRead::Byte: break;
    case SerialRead::Nothing: return false;
    case SerialRead::Gone: Lost("reading failed", errno);
  }
  b = got;
  if (fComDebug) sComDebug += std::to_string(got);
  return true;
}

bool TComDrv::WaitReadable(int timeoutMs) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  // Callers poll ReadByte in a loop around this wait; on a closed port neither can ever
  // succeed, so the wait is slept out to keep that loop from spinning.
  if (!fOpen) {
    WaitUntil(deadline);
    return false;
  }
  for (;;) {
    ThrowIfStopped();
    // In slices, so that the stop flag is seen within kStopCheckMs.
    const auto sliceEnd =
        pStop == nullptr ? deadline : std::min(deadline, steady_clock::now() + milliseconds(kStopCheckMs));
    switch (SerialWaitReadable(fd_, sliceEnd)) {
      case SerialWait::Readable: return true;
      case SerialWait::Hangup: Lost("the line hung up", EIO);
      case SerialWait::TimedOut:
        if (sliceEnd >= deadline) return false;
        break;
    }
  }
}

void TComDrv::SetDtr(bool on) { (void)g_modemLineRequest(fd_, ModemLine::Dtr, on); }

void TComDrv::SetRts(bool on) { (void)g_modemLineRequest(fd_, ModemLine::Rts, on); }

std::string TComDrv::GetStatusText() const {
  const TextId id = fOpen ? TextId::PortOpen : StatusTextId(wStatus);
  return "COM" + std::to_string(wCOM) + ":" + std::to_string(dwBaud) + ",n,8,1: " + Text(id);
}
