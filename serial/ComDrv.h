#pragma once
// The one RS-232 port to the target: fixed 8N1, no flow control, reads that never wait,
// DTR and RTS moved by hand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

class E_ComDrv : public std::runtime_error {
 public:
  explicit E_ComDrv(int32_t code, int sysErrno = 0);
  int32_t nCode;  // the port status 2..7 that Open has just stored
  int nErrno;     // the system's reason where there was one, for messages and the log
};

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
  // Hands the byte to the driver and returns; it goes out behind whatever is still queued.
  bool WriteByte(uint8_t b);
  // Returns when the text's last byte has left the PC, so that a time limit for the answer
  // starts from there: the driver has drained its output, and at least the text's time on
  // the line (10 bits a character at the open rate, counted on from anything still under
  // way) has passed, since pseudo-terminals and some USB adapters report the drain early.
  bool WriteString(const std::string& s);
  // Returns when every byte handed over so far has left the PC, in the same sense as
  // WriteString: a pause counted from there is on the line at any rate.
  bool WaitSent();
  bool ReadByte(uint8_t& b);  // never waits
  // Takes every received byte that is waiting and returns them: whatever arrived before a
  // request was sent cannot be its answer. Never waits.
  std::string DiscardInput();
  // Blocks until a received byte is waiting or `timeoutMs` has passed; true when one is
  // waiting. On a vanished device it waits out the time without spinning and says false.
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

 private:
  // Releases the device, stores the status and throws it.
  [[noreturn]] void Fail(uint16_t wCode, int sysErrno);

  int fd_ = -1;
  uint32_t dwOpenBaud_ = 0;  // the rate the line runs at while open, as the driver took it
  // When the last byte handed to the driver will have left the line, at the earliest.
  std::chrono::steady_clock::time_point lineFreeAt_{};
};
