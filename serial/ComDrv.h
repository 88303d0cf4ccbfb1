#pragma once
// The one RS-232 port to the target: fixed 8N1, no flow control, reads that never wait,
// DTR and RTS moved by hand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

class E_ComDrv : public std::runtime_error {
 public:
  explicit E_ComDrv(int32_t code, int sysErrno = 0);
  int32_t nCode;  // the port status 2..7 that Open has just stored
  int nErrno;     // the system's reason where there was one, for messages and the log
};

// The port has gone while it was in use: the adapter was pulled, the other side of a
// pseudo-terminal closed, the driver reports an error or takes nothing more. Nothing sent
// after it can arrive, so the run ends at once. Not a std::exception on purpose: the protocol
// engine's retries catch those, and there is nothing to retry here.
class E_ComLost {
 public:
  E_ComLost(std::string what, int sysErrno) : sWhat(std::move(what)), nErrno(sysErrno) {}
  std::string sWhat;  // what the port did, for the log ("hang-up on reading")
  int nErrno;         // the system's reason where there was one
};

// The user asked to stop (the flag named by TComDrv::pStop) while the port was waiting on
// the line. Not a std::exception, for the same reason as E_ComLost.
class E_ComStopped {};

class TComDrv {
 public:
  // Port status values (wStatus).
  enum : uint16_t {
    stClosed = 0, stOpen = 1, stNoPort = 2, stBadBaud = 3, stCannotOpen = 4,
    stSetState = 5, stSetTimeouts = 6, stSetMask = 7
  };

  TComDrv(uint16_t wCom, uint32_t dwBaud);
  ~TComDrv();
  TComDrv(const TComDrv&) = delete;
  TComDrv& operator=(const TComDrv&) = delete;

  void Open();   // throws E_ComDrv
  void Close();  // harmless when closed
  void Purge();
  void ClearError();
  // Transfers on an open port that has gone throw E_ComLost; a wait that the stop flag ends
  // throws E_ComStopped. On a closed port they return false and touch nothing.

  // Hands the byte to the driver and returns; it goes out behind whatever is still queued.
  bool WriteByte(uint8_t b);
  // Hands the text to the driver and returns without waiting for the line: its last byte
  // leaves the PC at LineFreeAt(), from which a time limit for its answer counts. That is
  // the text's time on the line (10 bits a character at the open rate) after anything still
  // under way. A driver that takes the text no faster than twice its time on the line, plus
  // half a second, has stalled. The driver is not asked here: see HoldsUnsent.
  bool WriteString(const std::string& s);
  // Asks the driver whether it still holds bytes handed to it. When it does, LineFreeAt()
  // moves on to now plus their time on the line, and the answer is true: a time limit
  // counted from there has not begun yet. A driver that still holds them when it should
  // have sent everything long ago has stalled (E_ComLost). Asked by a caller whose time
  // limit for an answer has run out, so that the normal path asks nothing.
  bool HoldsUnsent();
  // Returns when every byte handed over so far has left the PC: LineFreeAt() has passed and
  // the driver holds none of them any more. A pause counted from there is on the line at any
  // rate.
  bool WaitSent();
  // When the last byte handed over leaves the line, at the earliest; and the same as a
  // TickMs() value, rounded up.
  std::chrono::steady_clock::time_point LineFreeAt() const { return lineFreeAt_; }
  uint64_t LineFreeTickMs() const;
  bool ReadByte(uint8_t& b);  // never waits
  // Takes every received byte that is waiting and returns them: whatever arrived before a
  // request was sent cannot be its answer. Never waits.
  std::string DiscardInput();
  // Blocks until a received byte is waiting or `timeoutMs` has passed; true when one is
  // waiting. A time limit for an answer is counted from LineFreeAt() by the caller.
  bool WaitReadable(int timeoutMs);
  void SetDtr(bool on);
  void SetRts(bool on);
  std::string GetStatusText() const;  // "COM%d:%ld,n,8,1: %s"
  bool IsOpen() const { return fOpen; }

  static bool IsAllowedBaud(uint32_t dwBaud);  // exactly the fifteen rates
  // Time of `nBytes` characters on the line at `dwBaud` with 8N1 framing, rounded up.
  static std::chrono::nanoseconds WireTime(size_t nBytes, uint32_t dwBaud);

  uint32_t dwBaud;    // rate for the next Open
  uint16_t wCOM;      // port number for the next Open; 0 = none chosen
  // Device for the next Open. Empty: /dev/ttyS<wCOM-1>. The owner fills it in, from the
  // settings key ComDevice<n> or a path the user gave (see serial/PortName.h).
  std::string sDevice;
  int nLastErrno = 0;  // errno of the last failed Open, 0 when none

  // Library build: every byte sent is appended as itself, every byte received as decimal
  // digits, since the last successful Open.
  bool fComDebug = false;
  std::string sComDebug;

  std::atomic<bool> fOpen{false};
  std::atomic<uint16_t> wStatus{0};
  // When set, a wait on the line looks at this flag at least every kStopCheckMs and ends
  // with E_ComStopped once it is raised, whatever the driver does.
  const std::atomic<bool>* pStop = nullptr;
  static constexpr int kStopCheckMs = 100;

 private:
  // Releases the device, stores the status and throws it.
  [[noreturn]] void Fail(uint16_t wCode, int sysErrno);
  [[noreturn]] void Lost(const char* sWhat, int sysErrno);
  void ThrowIfStopped() const;
  // Sleeps until `end`, looking at the stop flag.
  void SleepUntil(std::chrono::steady_clock::time_point end) const;
  // The latest a write of `nBytes` may end: their time on the line after what is queued,
  // twice, and half a second.
  std::chrono::steady_clock::time_point WriteDeadline(size_t nBytes) const;
  bool Write(const uint8_t* data, size_t count);

  bool fLowLatencySet_ = false;  // the driver's low-latency flag was ours to set

  int fd_ = -1;
  uint32_t dwOpenBaud_ = 0;  // the rate the line runs at while open, as the driver took it
  // When the last byte handed to the driver will have left the line, at the earliest.
  std::chrono::steady_clock::time_point lineFreeAt_{};
  // By when the driver must have sent everything handed to it: the last write's WriteDeadline.
  std::chrono::steady_clock::time_point drainBy_{};
};
