// The pace of the reset's DTR square wave: no half period is ever shorter than 2000 /
// dwDtrFrequenz ms, through all three RTS phases, also with several resets running at once on
// a loaded machine and when the half period is shorter than a sleep can hold. Every
// reset runs on a thread of its own and records its control-line requests, with their times,
// through the serial layer's seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "platform/serial_lines.h"
#include "protocol/FirmwareDownloadQuelt.h"
#include "support/engine_container.h"

using namespace engine_test;
using Clock = std::chrono::steady_clock;

namespace {

struct Request {
  ModemLine line;
  bool raise;
  Clock::time_point at;
};

// Each reset's thread records into its own list, so that resets running at once keep apart.
thread_local std::vector<Request>* tls_requests = nullptr;

// With a stall set, the request with that index (counted on the thread from the first) takes
// that long, as a driver that blocks or a process that is stopped for a while.
thread_local size_t tls_stallAt = 0;
thread_local std::chrono::milliseconds tls_stall{0};

bool RecordLine(int, ModemLine line, bool raise) {
  const auto now = Clock::now();
  if (tls_requests) {
    tls_requests->push_back({line, raise, now});
    if (tls_stall.count() > 0 && tls_requests->size() == tls_stallAt) std::this_thread::sleep_for(tls_stall);
  }
  return false;  // as on a pseudo-terminal: the driver refuses
}

struct Timing {
  size_t dtrEdges = 0;
  // The wave's mean half period: the slope of a straight line through the times of its DTR
  // requests, so that one late request at either end does not tip it.
  double meanHalfMs = 0;
  double shortestHalfMs = 0;  // the shortest time between two DTR requests of the wave
  double phaseMs[3] = {0, 0, 0};
  bool ok = false;  // the reset completed and had three RTS requests
};

Timing Measure(const std::vector<Request>& requests, Clock::time_point end) {
  Timing t;
  std::vector<size_t> rts;
  std::vector<double> at;  // ms since the first DTR request of the wave
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].line == ModemLine::Rts) {
      rts.push_back(i);
    } else if (!rts.empty()) {  // the DTR raise before the wave is not part of it
      at.push_back(std::chrono::duration<double, std::milli>(requests[i].at - requests[rts[0]].at).count());
    }
  }
  t.dtrEdges = at.size();
  if (rts.size() != 3 || at.size() < 2) return t;
  const double n = static_cast<double>(at.size());
  double sumX = 0, sumY = 0, sumXY = 0, sumXX = 0;
  for (size_t i = 0; i < at.size(); ++i) {
    const double x = static_cast<double>(i);
    sumX += x;
    sumY += at[i];
    sumXY += x * at[i];
    sumXX += x * x;
  }
  t.meanHalfMs = (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
  t.shortestHalfMs = at[1] - at[0];
  for (size_t i = 1; i < at.size(); ++i) t.shortestHalfMs = std::min(t.shortestHalfMs, at[i] - at[i - 1]);
  const Clock::time_point bounds[4] = {requests[rts[0]].at, requests[rts[1]].at,
                                       requests[rts[2]].at, end};
  for (int p = 0; p < 3; ++p)
    t.phaseMs[p] = std::chrono::duration<double, std::milli>(bounds[p + 1] - bounds[p]).count();
  t.ok = true;
  return t;
}

// One reset with its own settings file, download data and engine.
class TimedReset {
 public:
  explicit TimedReset(const std::string& keys) {
    const std::string ini =
        dir_.Write("v.ini", "[" + TDateiName(ExecutablePath()).GetName() + "]\n" + keys);
    data_ = std::make_unique<TDownloadData>(ProgramSetup{ini, ""});
    engine_ = std::make_unique<TFirmwareDownloadQuelt>(data_.get());
  }
  void Run(size_t stallAt = 0, std::chrono::milliseconds stall = {}) {  // on the reset's own thread
    tls_stallAt = stallAt;
    tls_stall = stall;
    tls_requests = &requests_;
    engine_->MakeReset();
    end_ = Clock::now();
    tls_requests = nullptr;
  }
  Timing Result() const { return Measure(requests_, end_); }
  const std::vector<Request>& Requests() const { return requests_; }
  double ExpectedHalfMs() const {
    return std::chrono::duration<double, std::milli>(engine_->DtrHalfPeriod()).count();
  }

 private:
  TempDir dir_;
  std::unique_ptr<TDownloadData> data_;
  std::unique_ptr<TFirmwareDownloadQuelt> engine_;
  std::vector<Request> requests_;
  Clock::time_point end_;
};

// Runs `count` resets with the same keys at once, each on a thread of its own.
std::vector<std::unique_ptr<TimedReset>> RunAtOnce(const std::string& keys, int count) {
  std::vector<std::unique_ptr<TimedReset>> resets;
  for (int i = 0; i < count; ++i) resets.push_back(std::make_unique<TimedReset>(keys));
  const ModemLineFn saved = g_modemLineRequest;
  g_modemLineRequest = RecordLine;
  std::vector<std::thread> threads;
  for (auto& r : resets) threads.emplace_back([&r] { r->Run(); });
  for (auto& t : threads) t.join();
  g_modemLineRequest = saved;
  return resets;
}

struct PaceCase {
  const char* name;
  int32_t dwDtrFrequenz;
  int32_t phases[3];  // ms
  int atOnce;
};
// gtest names the case by this instead of dumping its bytes.
void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

const PaceCase kPaceCases[] = {
    {"Default2ms", 1000, {300, 60, 60}, 1},
    {"Slow8ms", 250, {300, 40, 60}, 1},
    {"Short0_4ms", 5000, {300, 20, 40}, 1},
    {"Default2msFourAtOnce", 1000, {300, 60, 60}, 4},
    {"Short0_4msFourAtOnce", 5000, {300, 20, 40}, 4},
};

class ResetPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(ResetPace, NoHalfPeriodIsShorterThanSetAndPhasesLastAtLeastTheirs) {
  const PaceCase& c = GetParam();
  const std::string keys = "dwTimeRtsH0=" + std::to_string(c.phases[0]) +
                           "\ndwTimeRtsL=" + std::to_string(c.phases[1]) +
                           "\ndwTimeRtsH1=" + std::to_string(c.phases[2]) +
                           "\ndwDtrFrequenz=" + std::to_string(c.dwDtrFrequenz) + "\n";
  const auto resets = RunAtOnce(keys, c.atOnce);
  for (size_t i = 0; i < resets.size(); ++i) {
    SCOPED_TRACE("reset " + std::to_string(i + 1) + " of " + std::to_string(resets.size()));
    const double expected = 2000.0 / c.dwDtrFrequenz;
    EXPECT_DOUBLE_EQ(resets[i]->ExpectedHalfMs(), expected);
    const Timing t = resets[i]->Result();
    ASSERT_TRUE(t.ok);
    // Each half period counts from the edge that was really made: a late wake-up lengthens
    // that half period and is never made up by shorter ones.
    EXPECT_GE(t.shortestHalfMs, expected) << t.dtrEdges << " DTR requests";
    // Alone on the machine the wave keeps close to its rate; the commands and the sleeps'
    // late ends add a little to every half period.
    if (c.atOnce == 1) {
      EXPECT_LT(t.meanHalfMs, expected * 2) << t.dtrEdges << " DTR requests";
    }
    for (int p = 0; p < 3; ++p) EXPECT_GE(t.phaseMs[p], c.phases[p]) << "phase " << p + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Reset, ResetPace, ::testing::ValuesIn(kPaceCases),
                         [](const ::testing::TestParamInfo<PaceCase>& info) { return info.param.name; });

TEST(ResetPace, AHalfPeriodShorterThanASleepCanHoldIsStillNeverShorter) {
  // 2000 / 40000 = 0.05 ms, under what a sleep can hold: the wave is slower than set, never
  // faster, since a target may not follow edges closer than the setting promises.
  const auto resets = RunAtOnce("dwTimeRtsH0=20\ndwTimeRtsL=5\ndwTimeRtsH1=5\ndwDtrFrequenz=40000\n", 1);
  const Timing t = resets[0]->Result();
  ASSERT_TRUE(t.ok);
  EXPECT_GE(t.shortestHalfMs, 0.05) << t.dtrEdges << " DTR requests";
  EXPECT_GE(t.phaseMs[0], 20.0);
  EXPECT_GE(t.phaseMs[1], 5.0);
  EXPECT_GE(t.phaseMs[2], 5.0);
}

TEST(ResetPace, AStallIsNotMadeUpWithABurstOfEdges) {
  // The 40th request blocks for 150 ms, 75 half periods of 2 ms: afterwards the wave goes on
  // at its pace instead of sending the missed edges back to back.
  TimedReset reset("dwTimeRtsH0=300\ndwTimeRtsL=20\ndwTimeRtsH1=20\ndwDtrFrequenz=1000\n");
  const ModemLineFn saved = g_modemLineRequest;
  g_modemLineRequest = RecordLine;
  constexpr size_t kStallAt = 40;
  std::thread([&reset] { reset.Run(kStallAt, std::chrono::milliseconds(150)); }).join();
  g_modemLineRequest = saved;
  const std::vector<Request>& requests = reset.Requests();
  ASSERT_GT(requests.size(), kStallAt + 10);
  const Clock::time_point after = requests[kStallAt - 1].at + std::chrono::milliseconds(150);
  size_t soon = 0;  // requests within one half period of the stall's end
  for (size_t i = kStallAt; i < requests.size(); ++i)
    if (requests[i].at < after + std::chrono::milliseconds(2)) ++soon;
  EXPECT_LE(soon, 3u);
  EXPECT_TRUE(reset.Result().ok);
}

}  // namespace
