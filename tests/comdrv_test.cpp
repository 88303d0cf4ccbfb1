// The serial port driver on pseudo-terminals: the slave stands in for the port device, the
// master for the target at the far end of the cable.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial_lines.h"
#include "serial/ComDrv.h"
#include "support/serial_test_pty.h"
#include "support/test_files.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

std::string AllByteValues() {
  std::string s;
  for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>(v));
  return s;
}

// Reads until `count` bytes arrived, waiting for each as the protocol engine does.
std::string ReadBytes(TComDrv& drv, size_t count, milliseconds wait = 5s) {
  std::string got;
  const auto deadline = steady_clock::now() + wait;
  while (got.size() < count && steady_clock::now() < deadline) {
    uint8_t b = 0;
    if (drv.ReadByte(b)) {
      got.push_back(static_cast<char>(b));
    } else {
      drv.WaitReadable(static_cast<int>(duration_cast<milliseconds>(deadline - steady_clock::now()).count()));
    }
  }
  return got;
}

// The code an Open raised, or 0 when it succeeded.
int OpenCode(TComDrv& drv) {
  try {
    drv.Open();
  } catch (const E_ComDrv& e) {
    return e.nCode;
  }
  return 0;
}

bool DeviceExclusiveFlag(int fd) {
  int excl = 0;
  return ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0;
}

class ComDrvOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    drv.sDevice = pty.Path();
  }
  void OpenPort() { ASSERT_EQ(OpenCode(drv), 0) << drv.GetStatusText() << " errno " << drv.nLastErrno; }

  TestPty pty;
  TComDrv drv{1, 9600};
};

TEST_F(ComDrvOnPty, EveryByteValueReachesTheFarEndUnchanged) {
  OpenPort();
  const std::string all = AllByteValues();
  ASSERT_TRUE(drv.WriteString(all));
  EXPECT_EQ(pty.Receive(all.size()), all);

  for (char c : all) ASSERT_TRUE(drv.WriteByte(static_cast<uint8_t>(c)));
  EXPECT_EQ(pty.Receive(all.size()), all);

  EXPECT_TRUE(drv.WriteString(""));  // nothing to send is no failure
}

TEST_F(ComDrvOnPty, EveryByteValueIsReceivedUnchanged) {
  OpenPort();
  // Twice over, so that XON/XOFF, CR/LF or signal handling anywhere would show.
  const std::string all = AllByteValues() + AllByteValues();
  ASSERT_TRUE(pty.Send(all));
  EXPECT_EQ(ReadBytes(drv, all.size()), all);
  uint8_t b = 0;
  EXPECT_FALSE(drv.ReadByte(b));
}

TEST_F(ComDrvOnPty, ReadByteWithNothingReceivedReturnsFalseAtOnce) {
  drv.dwBaud = 110;
  OpenPort();
  uint8_t b = 0x5A;
  const auto start = steady_clock::now();
  EXPECT_FALSE(drv.ReadByte(b));
  EXPECT_FALSE(drv.ReadByte(b));
  // Generous: a read that waited for a byte or a VTIME would block for good or for tenths.
  EXPECT_LT(steady_clock::now() - start, 2s);
  EXPECT_EQ(b, 0x5A);
}

TEST_F(ComDrvOnPty, PurgeDiscardsReceivedBytesNotYetRead) {
  OpenPort();
  ASSERT_TRUE(pty.Send("xyz"));
  ASSERT_EQ(pty.WaitPendingAtDevice(3), 3);
  drv.Purge();
  uint8_t b = 0;
  EXPECT_FALSE(drv.ReadByte(b));
  // The line is still usable afterwards.
  ASSERT_TRUE(pty.Send("k"));
  EXPECT_EQ(ReadBytes(drv, 1), "k");
}

TEST_F(ComDrvOnPty, StatusTextFollowsOpenAndClose) {
  EXPECT_EQ(drv.GetStatusText(), "COM1:9600,n,8,1: closed");
  OpenPort();
  EXPECT_TRUE(drv.IsOpen());
  EXPECT_EQ(drv.wStatus, TComDrv::stOpen);
  EXPECT_EQ(drv.GetStatusText(), "COM1:9600,n,8,1: open");
  // The fields are for the next Open; the text names them at once.
  drv.wCOM = 2;
  drv.dwBaud = 38400;
  EXPECT_EQ(drv.GetStatusText(), "COM2:38400,n,8,1: open");
  drv.Close();
  EXPECT_FALSE(drv.IsOpen());
  EXPECT_EQ(drv.GetStatusText(), "COM2:38400,n,8,1: closed");
  drv.Close();
  EXPECT_EQ(drv.wStatus, TComDrv::stClosed);
}

TEST(ComDrvClosed, TransfersFailAndTheRestDoesNothing) {
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  TComDrv drv(2, 38400);
  drv.sDevice = pty.Path();
  drv.fComDebug = true;
  EXPECT_EQ(drv.GetStatusText(), "COM2:38400,n,8,1: closed");
  uint8_t b = 0;
  EXPECT_FALSE(drv.WriteByte(0x41));
  EXPECT_FALSE(drv.WriteString("AB"));
  EXPECT_FALSE(drv.WriteString(""));
  EXPECT_FALSE(drv.ReadByte(b));
  drv.Purge();
  drv.ClearError();
  drv.SetDtr(true);
  drv.SetRts(true);
  drv.Close();
  drv.Close();
  EXPECT_EQ(drv.wStatus, TComDrv::stClosed);
  EXPECT_TRUE(drv.sComDebug.empty());
  EXPECT_EQ(pty.Receive(1, 50ms), "");
}

// Every way an Open can fail, with its status and text, and the device free afterwards.
enum class Target { NoDevice, Pty, Missing, RegularFile, Directory, NotATerminal };

struct FailedOpenCase {
  const char* what;
  uint16_t wCom;
  uint32_t dwBaud;
  Target target;
  uint16_t status;
  const char* text;
};
// gtest names the case by this instead of dumping its bytes.
void PrintTo(const FailedOpenCase& c, std::ostream* os) { *os << c.what; }

class ComDrvFailedOpen : public ::testing::TestWithParam<FailedOpenCase> {
 protected:
  void SetUp() override {
    dir = temp.path();
    file = temp.Write("plain.txt", "");
  }
  std::string PathFor(Target t) const {
    switch (t) {
      case Target::NoDevice: return "";
      case Target::Pty: return pty.Path();
      case Target::Missing: return dir + "/ttyMissing0";
      case Target::RegularFile: return file;
      case Target::Directory: return dir;
      case Target::NotATerminal: return "/dev/null";
    }
    return "";
  }

  TestPty pty;
  test_support::TempDir temp{"vantrel-comdrv"};
  std::string dir, file;
};

TEST_P(ComDrvFailedOpen, RaisesItsStatusShowsItsTextAndLeavesTheDeviceFree) {
  const FailedOpenCase& c = GetParam();
  ASSERT_TRUE(pty.Ok());
  TComDrv drv(c.wCom, c.dwBaud);
  drv.sDevice = PathFor(c.target);

  EXPECT_EQ(OpenCode(drv), c.status);
  EXPECT_EQ(drv.wStatus, c.status);
  EXPECT_FALSE(drv.IsOpen());
  EXPECT_EQ(drv.GetStatusText(), c.text);
  if (c.status == TComDrv::stCannotOpen) {
    EXPECT_NE(drv.nLastErrno, 0) << "the system's reason is kept for the message";
  }
  uint8_t b = 0;
  EXPECT_FALSE(drv.WriteByte(1));
  EXPECT_FALSE(drv.ReadByte(b));

  // Whatever was opened on the way has been released: another driver gets the pty, and the
  // device is no longer marked for exclusive use.
  EXPECT_FALSE(DeviceExclusiveFlag(pty.Slave()));
  TComDrv other(1, 9600);
  other.sDevice = pty.Path();
  EXPECT_EQ(OpenCode(other), 0) << other.GetStatusText();

  // The failure stays visible until the next Open or Close.
  EXPECT_EQ(drv.wStatus, c.status);
  drv.Close();
  EXPECT_EQ(drv.wStatus, TComDrv::stClosed);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFailure, ComDrvFailedOpen,
    ::testing::Values(
        FailedOpenCase{"port0", 0, 9600, Target::NoDevice, 2, "COM0:9600,n,8,1: kein COM-Port"},
        FailedOpenCase{"rate9601", 1, 9601, Target::Pty, 3, "COM1:9601,n,8,1: unbekannte Baudrate"},
        FailedOpenCase{"rate0", 1, 0, Target::Pty, 3, "COM1:0,n,8,1: unbekannte Baudrate"},
        FailedOpenCase{"rate76800", 3, 76800, Target::Pty, 3, "COM3:76800,n,8,1: unbekannte Baudrate"},
        FailedOpenCase{"rate153600", 1, 153600, Target::Pty, 3, "COM1:153600,n,8,1: unbekannte Baudrate"},
        FailedOpenCase{"rate230400", 1, 230400, Target::Pty, 3, "COM1:230400,n,8,1: unbekannte Baudrate"},
        FailedOpenCase{"missingDevice", 4, 9600, Target::Missing, 4,
                       "COM4:9600,n,8,1: COM-Port läßt sich nicht öffnen"},
        FailedOpenCase{"regularFile", 1, 9600, Target::RegularFile, 4,
                       "COM1:9600,n,8,1: COM-Port läßt sich nicht öffnen"},
        FailedOpenCase{"directory", 1, 9600, Target::Directory, 4,
                       "COM1:9600,n,8,1: COM-Port läßt sich nicht öffnen"},
        FailedOpenCase{"notATerminal", 1, 9600, Target::NotATerminal, 4,
                       "COM1:9600,n,8,1: COM-Port läßt sich nicht öffnen"},
        // A missing device outranks a bad rate: the rate is looked at once the device is open.
        FailedOpenCase{"missingDeviceBadRate", 1, 9601, Target::Missing, 4,
                       "COM1:9601,n,8,1: COM-Port läßt sich nicht öffnen"}),
    [](const ::testing::TestParamInfo<FailedOpenCase>& info) { return std::string(info.param.what); });

TEST_F(ComDrvOnPty, PortNumberZeroOpensWhenADeviceIsNamed) {
  drv.wCOM = 0;
  OpenPort();
  EXPECT_EQ(drv.GetStatusText(), "COM0:9600,n,8,1: open");
}

TEST_F(ComDrvOnPty, PortInUseBySecondDriverUntilTheFirstCloses) {
  OpenPort();
  TComDrv second(1, 9600);
  second.sDevice = pty.Path();
  EXPECT_EQ(OpenCode(second), TComDrv::stCannotOpen);
  EXPECT_EQ(second.GetStatusText(), "COM1:9600,n,8,1: COM-Port läßt sich nicht öffnen");
  EXPECT_EQ(second.nLastErrno, EBUSY);
  // The refused second driver must not have released the first one's hold.
  EXPECT_TRUE(DeviceExclusiveFlag(pty.Slave()));
  ASSERT_TRUE(drv.WriteString("still mine"));
  EXPECT_EQ(pty.Receive(10), "still mine");

  drv.Close();
  EXPECT_EQ(OpenCode(second), 0) << second.GetStatusText();
  EXPECT_EQ(second.GetStatusText(), "COM1:9600,n,8,1: open");
}

TEST_F(ComDrvOnPty, OpenHoldsTheDeviceAgainstOtherProgramsUntilClose) {
  OpenPort();
  EXPECT_TRUE(DeviceExclusiveFlag(pty.Slave()));
  // Another program that locks its serial devices (as root, TIOCEXCL alone would not stop it).
  const int other = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (other >= 0) {
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
  } else {
    EXPECT_EQ(errno, EBUSY);
  }
  drv.Close();
  EXPECT_FALSE(DeviceExclusiveFlag(pty.Slave()));
  const int after = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(after, 0);
  EXPECT_EQ(flock(after, LOCK_EX | LOCK_NB), 0);
  close(after);
}

TEST_F(ComDrvOnPty, DeviceLockedByAnotherProgramCannotBeOpened) {
  const int other = open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(OpenCode(drv), TComDrv::stCannotOpen);
  EXPECT_EQ(drv.nLastErrno, EBUSY);
  close(other);
  EXPECT_EQ(OpenCode(drv), 0) << drv.GetStatusText();
}

// Once the far end has gone, every write and every wait says so: nothing reads as "no answer
// came" (which the engine would try five times). A read that does not wait may still say
// "nothing" (a hung-up terminal reads 0 bytes, as an idle one does); the wait after it tells.
TEST_F(ComDrvOnPty, EveryTransferOnAVanishedDeviceSaysThePortIsLost) {
  struct Case {
    const char* what;
    std::function<void(TComDrv&)> transfer;
  };
  const std::vector<Case> cases = {
      {"WriteByte", [](TComDrv& d) { d.WriteByte(0x55); }},
      {"WriteString", [](TComDrv& d) { d.WriteString(std::string(100000, 'x')); }},
      {"WaitReadable", [](TComDrv& d) { d.WaitReadable(5000); }},
      {"DiscardInput, then WaitReadable", [](TComDrv& d) {
         d.DiscardInput();
         d.WaitReadable(5000);
       }},
  };
  struct Going {
    const char* what;
    std::function<bool(TestPty&)> go;  // false: this machine cannot do it
  };
  const std::vector<Going> ways = {
      {"the far end closed", [](TestPty& p) { p.CloseMaster(); return true; }},
      // The terminal hung up while the far end stays: what a driver does when its device goes.
      {"the line hung up", [](TestPty& p) { return ioctl(p.Slave(), TIOCVHANGUP) == 0; }},
  };
  for (const Going& way : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way.what) + ": " + c.what);
      TestPty far;
      ASSERT_TRUE(far.Ok());
      TComDrv port{1, 9600};
      port.sDevice = far.Path();
      ASSERT_EQ(OpenCode(port), 0);
      if (!way.go(far)) {
        std::printf("skipped (%s): %s\n", way.what, std::strerror(errno));
        break;
      }
      const auto start = steady_clock::now();
      EXPECT_THROW(c.transfer(port), E_ComLost);
      EXPECT_LT(steady_clock::now() - start, 2s);
      port.Close();
      EXPECT_EQ(port.GetStatusText(), "COM1:9600,n,8,1: closed");
    }
  }
}

TEST_F(ComDrvOnPty, ATransferOnAClosedPortTouchesNothingAndThrowsNothing) {
  uint8_t b = 0;
  EXPECT_FALSE(drv.WriteByte(0x55));
  EXPECT_FALSE(drv.ReadByte(b));
  // Slept out rather than returning at once, so a caller's polling loop does not spin.
  const auto start = steady_clock::now();
  EXPECT_FALSE(drv.WaitReadable(200));
  EXPECT_GE(steady_clock::now() - start, 200ms);
}

TEST_F(ComDrvOnPty, WriteBlockedOnAFullLineEndsWhenTheDeviceVanishes) {
  OpenPort();
  // The far end reads nothing, so the kernel's buffers fill and the write has to wait.
  auto writing = std::async(std::launch::async, [this] {
    try {
      drv.WriteString(std::string(1 << 20, 'w'));
    } catch (const E_ComLost&) {
      return true;
    }
    return false;
  });
  EXPECT_EQ(writing.wait_for(300ms), std::future_status::timeout);
  pty.CloseMaster();
  ASSERT_EQ(writing.wait_for(10s), std::future_status::ready) << "the write hangs on a vanished device";
  EXPECT_TRUE(writing.get());
  drv.Close();
}

// Abbruch: a write the driver holds and a long wait for an answer both end soon after the
// stop flag is raised, whatever the line does.
TEST_F(ComDrvOnPty, TheStopFlagEndsEveryWaitOnTheLine) {
  std::atomic<bool> stop{false};
  drv.pStop = &stop;
  OpenPort();
  struct Case {
    const char* what;
    std::function<void(TComDrv&)> wait;
  };
  const std::vector<Case> cases = {
      {"a write on a full line", [](TComDrv& d) { d.WriteString(std::string(1 << 20, 'w')); }},
      {"a wait for an answer", [](TComDrv& d) { d.WaitReadable(60000); }},
      {"a wait for the line", [](TComDrv& d) {
         for (int i = 0; i < 2000; ++i) d.WriteByte('b');  // 2 s at 9600 Bd
         d.WaitSent();
       }},
  };
  for (const Case& c : cases) {
    stop = false;
    auto waiting = std::async(std::launch::async, [&] {
      try {
        c.wait(drv);
      } catch (const E_ComStopped&) {
        return true;
      }
      return false;
    });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << c.what;
    const auto raised = steady_clock::now();
    stop = true;
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << c.what;
    EXPECT_TRUE(waiting.get()) << c.what;
    EXPECT_LT(steady_clock::now() - raised, 1s) << c.what;
    drv.Purge();
    (void)pty.Receive(1 << 21, 200ms);  // what the far end was sent
  }
}

TEST_F(ComDrvOnPty, WaitReadableReturnsWhenAByteArrives) {
  OpenPort();
  std::thread target([this] {
    std::this_thread::sleep_for(100ms);
    pty.Send("\x06");
  });
  const auto start = steady_clock::now();
  const bool readable = drv.WaitReadable(20000);
  const auto waited = steady_clock::now() - start;
  target.join();
  EXPECT_TRUE(readable);
  EXPECT_LT(waited, 15s) << "woken by the byte, not by the time limit";
  uint8_t b = 0;
  ASSERT_TRUE(drv.ReadByte(b));
  EXPECT_EQ(b, 0x06);
}

TEST_F(ComDrvOnPty, WaitReadableWithNothingReceivedLastsItsTime) {
  OpenPort();
  auto start = steady_clock::now();
  EXPECT_FALSE(drv.WaitReadable(120));
  EXPECT_GE(steady_clock::now() - start, 120ms);

  // A byte already waiting needs no wait at all.
  ASSERT_TRUE(pty.Send("a"));
  ASSERT_EQ(pty.WaitPendingAtDevice(1), 1);
  EXPECT_TRUE(drv.WaitReadable(0));

  drv.Close();
  start = steady_clock::now();
  EXPECT_FALSE(drv.WaitReadable(80));
  EXPECT_GE(steady_clock::now() - start, 80ms);
}

// The control lines, recorded through the seam: pseudo-terminals have none to look at.
struct LineRequest {
  ModemLine line;
  bool raise;
  bool operator==(const LineRequest& o) const { return line == o.line && raise == o.raise; }
};

std::vector<LineRequest> g_lineRequests;

bool RecordLineRequest(int, ModemLine line, bool raise) {
  g_lineRequests.push_back({line, raise});
  return true;
}

std::ostream& operator<<(std::ostream& os, const LineRequest& r) {
  return os << (r.line == ModemLine::Dtr ? "DTR" : "RTS") << (r.raise ? "+" : "-");
}

class ComDrvLines : public ComDrvOnPty {
 protected:
  void SetUp() override {
    ComDrvOnPty::SetUp();
    saved = g_modemLineRequest;
    g_modemLineRequest = RecordLineRequest;
    g_lineRequests.clear();
  }
  void TearDown() override {
    drv.Close();
    g_modemLineRequest = saved;
  }
  ModemLineFn saved = nullptr;
};

const LineRequest kDtrUp{ModemLine::Dtr, true}, kDtrDown{ModemLine::Dtr, false};
const LineRequest kRtsUp{ModemLine::Rts, true}, kRtsDown{ModemLine::Rts, false};

TEST_F(ComDrvLines, OpenRaisesDtrThenRtsAndCloseDropsRtsThenDtr) {
  OpenPort();
  EXPECT_EQ(g_lineRequests, (std::vector<LineRequest>{kDtrUp, kRtsUp}));
  g_lineRequests.clear();
  drv.Close();
  EXPECT_EQ(g_lineRequests, (std::vector<LineRequest>{kRtsDown, kDtrDown}));
  g_lineRequests.clear();
  drv.Close();
  EXPECT_TRUE(g_lineRequests.empty()) << "a second Close moves no line";
}

TEST_F(ComDrvLines, OpenOnAnOpenPortClosesFirst) {
  OpenPort();
  drv.dwBaud = 19200;
  OpenPort();
  EXPECT_EQ(g_lineRequests, (std::vector<LineRequest>{kDtrUp, kRtsUp, kRtsDown, kDtrDown, kDtrUp, kRtsUp}));
  TestLineSettings s;
  ASSERT_TRUE(ReadLineSettings(pty.Slave(), s));
  EXPECT_EQ(s.ospeed, 19200u);
}

TEST_F(ComDrvLines, LinesMoveByHandInTheOrderAsked) {
  OpenPort();
  g_lineRequests.clear();
  drv.SetRts(false);
  drv.SetDtr(false);
  drv.SetDtr(true);
  drv.SetRts(true);
  EXPECT_EQ(g_lineRequests, (std::vector<LineRequest>{kRtsDown, kDtrDown, kDtrUp, kRtsUp}));
}

TEST_F(ComDrvLines, FailedOpenMovesNoLine) {
  drv.dwBaud = 9601;
  EXPECT_EQ(OpenCode(drv), TComDrv::stBadBaud);
  drv.Close();
  EXPECT_TRUE(g_lineRequests.empty());
}

// Every allowed rate really reaches the device, the four without a Bnnn constant included,
// read back from the kernel through termios2.
class ComDrvRate : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ComDrvRate, IsSetOnTheDeviceWithRawEightNOne) {
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  TComDrv drv(1, GetParam());
  drv.sDevice = pty.Path();
  ASSERT_EQ(OpenCode(drv), 0) << drv.GetStatusText() << " errno " << drv.nLastErrno;
  TestLineSettings s;
  ASSERT_TRUE(ReadLineSettings(pty.Slave(), s));
  EXPECT_EQ(s.ospeed, GetParam());
  EXPECT_EQ(s.ispeed, GetParam());
  EXPECT_TRUE(s.cs8);
  EXPECT_FALSE(s.parity);
  EXPECT_FALSE(s.twoStopBits);
  EXPECT_FALSE(s.rtsCts);
  EXPECT_TRUE(s.local);
  EXPECT_TRUE(s.receiverOn);
  EXPECT_FALSE(s.hangupOnClose) << "closing must leave the lines to Close";
  EXPECT_FALSE(s.xonOut);
  EXPECT_FALSE(s.xonIn);
  EXPECT_FALSE(s.xonAny);
  EXPECT_FALSE(s.crToNl);
  EXPECT_FALSE(s.strip);
  EXPECT_FALSE(s.canonical);
  EXPECT_FALSE(s.echo);
  EXPECT_FALSE(s.signals);
  EXPECT_FALSE(s.outputProcessing);
  EXPECT_EQ(s.vmin, 0u);
  EXPECT_EQ(s.vtime, 0u);
  EXPECT_TRUE(TComDrv::IsAllowedBaud(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(AllFifteen, ComDrvRate,
                         ::testing::Values(110u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 14400u, 19200u,
                                           38400u, 56000u, 57600u, 115200u, 128000u, 256000u));

TEST(ComDrvRates, OnlyTheFifteenAreAllowed) {
  for (uint32_t r : {0u, 1u, 50u, 75u, 109u, 111u, 150u, 1800u, 9601u, 31250u, 76800u, 153600u, 230400u,
                     460800u, 921600u, 256001u, 4294967295u}) {
    EXPECT_FALSE(TComDrv::IsAllowedBaud(r)) << r;
  }
}

// The library build's record of the traffic.
TEST_F(ComDrvOnPty, TrafficRecordHoldsBytesSentAsThemselvesAndReceivedAsDigits) {
  drv.fComDebug = true;
  drv.sComDebug = "left from before";
  OpenPort();
  EXPECT_TRUE(drv.sComDebug.empty()) << "a successful Open starts a fresh record";

  ASSERT_TRUE(drv.WriteByte(0x02));
  ASSERT_TRUE(drv.WriteString("AB"));
  ASSERT_TRUE(pty.Send("\x06"));
  EXPECT_EQ(ReadBytes(drv, 1), "\x06");
  uint8_t b = 0;
  EXPECT_FALSE(drv.ReadByte(b));  // a poll that got nothing adds nothing
  EXPECT_EQ(drv.sComDebug, std::string("\x02" "AB6"));
  EXPECT_EQ(drv.sComDebug.size(), 4u);

  ASSERT_TRUE(pty.Send("\xF8"));
  EXPECT_EQ(ReadBytes(drv, 1), "\xF8");
  EXPECT_EQ(drv.sComDebug, std::string("\x02" "AB6248"));

  drv.Close();
  EXPECT_FALSE(drv.WriteByte(0x03));
  EXPECT_EQ(drv.sComDebug, std::string("\x02" "AB6248")) << "kept after Close, for saving";
  OpenPort();
  EXPECT_TRUE(drv.sComDebug.empty());
}

TEST_F(ComDrvOnPty, TrafficRecordStaysEmptyInTheProgramBuild) {
  OpenPort();
  ASSERT_TRUE(drv.WriteString("AB"));
  ASSERT_TRUE(pty.Send("\x06"));
  EXPECT_EQ(ReadBytes(drv, 1), "\x06");
  EXPECT_TRUE(drv.sComDebug.empty());
}

}  // namespace
