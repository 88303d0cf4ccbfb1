#pragma once
// The one RS-232 port to the target: fixed 8N1, no flow control, reads that never wait,
// DTR and RTS moved by hand.
#include <atomic>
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
  bool WriteByte(uint8_t b);
  bool WriteString(const std::string& s);
  bool ReadByte(uint8_t& b);  // never waits
  // Blocks until a received byte is waiting or `timeoutMs` has passed; true when one is
  // waiting. On a vanished device it waits out the time without spinning and says false.
  bool WaitReadable(int timeoutMs);
  void SetDtr(bool on);
  void SetRts(bool on);
  std::string GetStatusText() const;  // "COM%d:%ld,n,8,1: %s"
  bool IsOpen() const { return fOpen; }

  static bool IsAllowedBaud(uint32_t dwBaud);  // exactly the fifteen rates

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
};
