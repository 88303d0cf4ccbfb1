#pragma once
// Test helpers of the serial port's tests: a pseudo-terminal pair whose slave stands in for
// the port device, and a look at the slave's line settings through termios2.
#include <chrono>
#include <cstdint>
#include <string>

class TestPty {
 public:
  TestPty();
  ~TestPty();
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;

  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& Path() const { return path_; }  // the slave, /dev/pts/N
  int Master() const { return master_; }
  int Slave() const { return slave_; }  // kept open by the test, as a second user would

  // Writes to the device's far end, as the target would send.
  bool Send(const std::string& bytes);
  // Collects up to `count` bytes the device sent, until `wait` has passed.
  std::string Receive(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Bytes received by the device and not yet read, once at least `count` have arrived (or
  // 5 s have passed); the kernel hands them on from a work queue, not at once.
  int WaitPendingAtDevice(int count);
  // The far end goes away, as when a USB adapter is pulled.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// The settings of a terminal as the kernel reports them through termios2.
struct TestLineSettings {
  uint32_t ospeed = 0, ispeed = 0;
  bool outputRateIsFree = false;  // BOTHER: the rate stands in c_ospeed, not in a Bnnn code
  bool cs8 = false, parity = false, twoStopBits = false, rtsCts = false;
  bool local = false, receiverOn = false, hangupOnClose = false;
  bool xonOut = false, xonIn = false, xonAny = false, crToNl = false, strip = false;
  bool canonical = false, echo = false, signals = false, outputProcessing = false;
  unsigned vmin = 255, vtime = 255;
};
// False when the device refuses TCGETS2.
bool ReadLineSettings(int fd, TestLineSettings& out);
