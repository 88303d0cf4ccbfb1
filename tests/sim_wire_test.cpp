// The simulated target on a line with a speed, on a virtual clock: an answer leaves when the
// request's last byte has arrived and reaches the PC one byte's time later, and an injected
// fault moves or changes exactly that answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/SimTarget.h"
#include "support/sim_test_support.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kBaud = 9600;
const SimClock::duration kByte = std::chrono::nanoseconds(10'000'000'000LL / kBaud);

// A target past its wake-up, waiting for the first flash-loader line, at `t`.
struct WiredTarget {
  explicit WiredTarget(std::vector<LineFault> faults = {}) : target(Config(std::move(faults))) {
    const uint8_t wake = kWakeUpByte;
    target.Receive(&wake, 1, t);
    // The identification: 5 ms after the 0x00 has arrived, and one byte back.
    EXPECT_EQ(target.NextDue(), t + kByte + kWakeUpAnswerDelay + kByte);
    EXPECT_EQ(target.TakeAnswers(t + 1s), std::vector<uint8_t>{kDefaultCpuId});
    t += 1s;
  }
  static SimConfig Config(std::vector<LineFault> faults) {
    SimConfig c;
    c.wireBaud = kBaud;
    c.preLoaderBytes = 0;
    c.lineFaults = std::move(faults);
    return c;
  }
  // Hands `line` over at `t` and returns when its answer reaches the PC.
  SimTime Send(const std::string& line) {
    const std::string wire = line + "\r\n";
    target.Receive(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), t);
    const auto due = target.NextDue();
    EXPECT_TRUE(due.has_value());
    return due.value_or(t);
  }

  SimTarget target;
  SimTime t{};
};

TEST(SimWire, AnAnswerArrivesOneByteAfterTheRequestsLastByteHasArrived) {
  WiredTarget w;
  const std::string line = simtest::Data(0x0000, std::vector<uint8_t>(64, 0x5A));
  const SimTime due = w.Send(line);
  EXPECT_EQ(due, w.t + static_cast<int64_t>(line.size() + 2 + 1) * kByte);
  EXPECT_TRUE(w.target.TakeAnswers(due - 1ns).empty()) << "no answer before the line can have crossed";
  EXPECT_EQ(w.target.TakeAnswers(due), std::vector<uint8_t>{kFlashLineAck});
}

TEST(SimWire, ALateFaultCountsFromTheLinesArrival) {
  LineFault late;
  late.stage = Stage::FlashLoader;
  late.line = 1;
  late.answer.kind = FaultAnswer::Kind::Late;
  late.answer.delay = 300ms;
  WiredTarget w({late});
  const std::string line = simtest::Linear(0);
  EXPECT_EQ(w.Send(line), w.t + static_cast<int64_t>(line.size() + 2) * kByte + 300ms + kByte);
}

TEST(SimWire, AWrongByteFaultRefusesTheLineAtTheUsualTime) {
  LineFault refuse;
  refuse.stage = Stage::FlashLoader;
  refuse.line = 1;
  refuse.answer.kind = FaultAnswer::Kind::Byte;
  refuse.answer.byte = kNak;
  refuse.answer.times = 1;
  WiredTarget w({refuse});
  const std::string line = simtest::Linear(0);
  const SimTime due = w.Send(line);
  EXPECT_EQ(due, w.t + static_cast<int64_t>(line.size() + 2 + 1) * kByte);
  EXPECT_EQ(w.target.TakeAnswers(due), std::vector<uint8_t>{kNak});
  // The line was not taken: its repeat is the line's second attempt and is acknowledged.
  w.t = due + 10ms;
  EXPECT_EQ(w.target.TakeAnswers(w.Send(line)), std::vector<uint8_t>{kFlashLineAck});
}

}  // namespace
