// The port's side of a line with a real speed: a text is sent only when it has had its time
// on the line, input that waits before a request can be thrown away, and the master side of
// a pseudo-terminal is no port.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/serial_port.h"
#include "serial/ComDrv.h"
#include "support/serial_test_pty.h"

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

int OpenErrno(TComDrv& drv) {
  try {
    drv.Open();
  } catch (const E_ComDrv& e) {
    EXPECT_EQ(e.nCode, TComDrv::stCannotOpen);
    return e.nErrno;
  }
  return 0;
}

TEST(PortWire, ThePseudoTerminalMultiplexerIsRefused) {
  for (const char* path : {"/dev/ptmx", "/dev/pts/ptmx"}) {
    struct stat st {};
    if (stat(path, &st) != 0) continue;
    SCOPED_TRACE(path);
    TComDrv drv(1, 9600);
    drv.sDevice = path;
    EXPECT_EQ(OpenErrno(drv), ENOTTY);
    EXPECT_FALSE(drv.IsOpen());
  }
}

TEST(PortWire, WireTimeIsTenBitsAByteRoundedUp) {
  EXPECT_EQ(TComDrv::WireTime(1, 9600), nanoseconds(1041667));
  EXPECT_EQ(TComDrv::WireTime(523, 2400), nanoseconds(2179166667));
  EXPECT_EQ(TComDrv::WireTime(45, 115200), nanoseconds(3906250));
  EXPECT_EQ(TComDrv::WireTime(0, 9600), nanoseconds(0));
}

class PortWireOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    drv.sDevice = pty.Path();
    ASSERT_NO_THROW(drv.Open());
  }
  TestPty pty;
  TComDrv drv{1, 2400};
};

// A pseudo-terminal takes the text at once and reports nothing queued at once; the text has
// left only when it can have crossed the line. The write does not wait for that: the wait
// for the answer does, from LineFreeAt().
TEST_F(PortWireOnPty, ATextLeavesTheLineOnlyAfterItsTimeOnIt) {
  const std::string line(120, 'x');  // 500 ms at 2400 Bd
  const auto start = steady_clock::now();
  ASSERT_TRUE(drv.WriteString(line));
  EXPECT_LT(steady_clock::now() - start, 250ms) << "the write waited for the line";
  EXPECT_GE(drv.LineFreeAt() - start, TComDrv::WireTime(line.size(), 2400));
  EXPECT_GE(drv.LineFreeTickMs(), TickMs() + 400);
  ASSERT_TRUE(drv.WaitSent());
  EXPECT_GE(steady_clock::now() - start, TComDrv::WireTime(line.size(), 2400));
  EXPECT_EQ(pty.Receive(line.size()), line);
}

TEST_F(PortWireOnPty, BytesStillOnTheLineDelayTheNextText) {
  // Single bytes are handed over without waiting; a text after them leaves after them.
  const auto start = steady_clock::now();
  for (int i = 0; i < 48; ++i) ASSERT_TRUE(drv.WriteByte('b'));
  ASSERT_TRUE(drv.WriteString("t"));
  EXPECT_GE(drv.LineFreeAt() - start, TComDrv::WireTime(49, 2400));
  ASSERT_TRUE(drv.WaitSent());
  EXPECT_GE(steady_clock::now() - start, TComDrv::WireTime(49, 2400));
  EXPECT_EQ(pty.Receive(49), std::string(48, 'b') + "t");
}

TEST_F(PortWireOnPty, DiscardInputTakesEverythingWaitingAndNothingMore) {
  EXPECT_EQ(drv.DiscardInput(), "");
  ASSERT_TRUE(pty.Send(std::string("\x02\x06\x15", 3)));
  ASSERT_EQ(pty.WaitPendingAtDevice(3), 3);
  EXPECT_EQ(drv.DiscardInput(), std::string("\x02\x06\x15", 3));
  uint8_t b = 0;
  EXPECT_FALSE(drv.ReadByte(b));
  ASSERT_TRUE(pty.Send("\x06"));
  ASSERT_TRUE(drv.WaitReadable(5000));
  ASSERT_TRUE(drv.ReadByte(b));
  EXPECT_EQ(b, 0x06);
}

}  // namespace

// A driver that reports the bytes it still holds: a stand-in, since a pseudo-terminal never does.
size_t g_heldBytes = 0;
int HeldBytes(int, size_t& count) {
  count = g_heldBytes;
  return 0;
}

class PortWireDriverHolds : public PortWireOnPty {
 protected:
  void SetUp() override {
    PortWireOnPty::SetUp();
    saved_ = g_serialOutputQueued;
    g_serialOutputQueued = HeldBytes;
  }
  void TearDown() override {
    g_serialOutputQueued = saved_;
    g_heldBytes = 0;
  }
  OutputQueuedFn saved_ = nullptr;
};

// Bytes the driver still holds move the line's end on by their time on it; a driver that has
// sent everything leaves it where it was.
TEST_F(PortWireDriverHolds, BytesStillHeldMoveTheLinesEndOn) {
  ASSERT_TRUE(drv.WriteString("0123456789"));  // 42 ms at 2400 Bd
  const auto reckoned = drv.LineFreeAt();
  g_heldBytes = 0;
  EXPECT_FALSE(drv.HoldsUnsent());
  EXPECT_EQ(drv.LineFreeAt(), reckoned);
  std::this_thread::sleep_for(100ms);
  g_heldBytes = 24;  // 100 ms at 2400 Bd
  const auto asked = steady_clock::now();
  EXPECT_TRUE(drv.HoldsUnsent());
  EXPECT_GE(drv.LineFreeAt() - asked, TComDrv::WireTime(24, 2400));
  EXPECT_EQ(pty.Receive(10), "0123456789");
}

// A driver that never sends what it holds: asked again and again, the port gives up once the
// bytes are long overdue (twice their time on the line and half a second) instead of waiting
// for ever.
TEST_F(PortWireDriverHolds, ADriverThatNeverSendsEndsTheRun) {
  const auto start = steady_clock::now();
  ASSERT_TRUE(drv.WriteString("0123456789"));
  g_heldBytes = 10;
  bool lost = false;
  while (!lost && steady_clock::now() - start < 10s) {
    try {
      EXPECT_TRUE(drv.HoldsUnsent());
      std::this_thread::sleep_for(20ms);
    } catch (const E_ComLost& e) {
      lost = true;
      EXPECT_EQ(e.nErrno, ETIMEDOUT) << e.sWhat;
    }
  }
  EXPECT_TRUE(lost);
  EXPECT_GE(steady_clock::now() - start, 2 * TComDrv::WireTime(10, 2400) + 500ms);
}
