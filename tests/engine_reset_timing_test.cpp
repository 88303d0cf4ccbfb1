// The pace of the reset's DTR square wave: each half period is 2000 / dwDtrFrequenz ms on
// average over the reset, through all three RTS phases, also with several resets running at
// once on a loaded machine; a half period too short to sleep is toggled back to back. Every
// reset runs on a thread of its own and records its control-line requests, with their times,
// through the serial layer's seam.
#include <gtest/gtest.h>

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

bool RecordLine(int, ModemLine line, bool raise) {
  const auto now = Clock::now();
  if (tls_requests) tls_requests->push_back({line, raise, now});
  return false;  // as on a pseudo-terminal: the driver refuses
}

struct Timing {
  size_t dtrEdges = 0;
  double meanHalfMs = 0;  // from the first DTR request of the wave to the last
  double phaseMs[3] = {0, 0, 0};
  bool ok = false;  // the reset completed and had three RTS requests
};

Timing Measure(const std::vector<Request>& requests, Clock::time_point end) {
  Timing t;
  std::vector<size_t> rts;
  Clock::time_point first, last;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].line == ModemLine::Rts) {
      rts.push_back(i);
    } else if (!rts.empty()) {  // the DTR raise before the wave is not part of it
      if (t.dtrEdges == 0) first = requests[i].at;
      last = requests[i].at;
      ++t.dtrEdges;
    }
  }
  if (rts.size() != 3 || t.dtrEdges < 2) return t;
  t.meanHalfMs = std::chrono::duration<double, std::milli>(last - first).count() /
                 static_cast<double>(t.dtrEdges - 1);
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
  void Run() {  // on the reset's own thread
    tls_requests = &requests_;
    engine_->MakeReset();
    end_ = Clock::now();
    tls_requests = nullptr;
  }
  Timing Result() const { return Measure(requests_, end_); }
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

const PaceCase kPaceCases[] = {
    {"Default2ms", 1000, {300, 60, 60}, 1},
    {"Slow8ms", 250, {300, 40, 60}, 1},
    {"Short0_4ms", 5000, {300, 20, 40}, 1},
    {"Default2msFourAtOnce", 1000, {300, 60, 60}, 4},
    {"Short0_4msFourAtOnce", 5000, {300, 20, 40}, 4},
};

class ResetPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(ResetPace, HalfPeriodsAverageTheSetTimeAndPhasesLastAtLeastTheirs) {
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
    EXPECT_NEAR(t.meanHalfMs, expected, expected * 0.10) << t.dtrEdges << " DTR requests";
    for (int p = 0; p < 3; ++p) EXPECT_GE(t.phaseMs[p], c.phases[p]) << "phase " << p + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Reset, ResetPace, ::testing::ValuesIn(kPaceCases),
                         [](const ::testing::TestParamInfo<PaceCase>& info) { return info.param.name; });

TEST(ResetPace, AHalfPeriodTooShortToSleepIsToggledBackToBack) {
  // 2000 / 40000 = 0.05 ms, under what a sleep can hold: the commands follow one another
  // without a pause, several times as fast as the setting asks.
  const auto resets = RunAtOnce("dwTimeRtsH0=20\ndwTimeRtsL=5\ndwTimeRtsH1=5\ndwDtrFrequenz=40000\n", 1);
  const Timing t = resets[0]->Result();
  ASSERT_TRUE(t.ok);
  EXPECT_LT(t.meanHalfMs, 0.05 / 2) << t.dtrEdges << " DTR requests";
  EXPECT_GE(t.phaseMs[0], 20.0);
  EXPECT_GE(t.phaseMs[1], 5.0);
  EXPECT_GE(t.phaseMs[2], 5.0);
}

}  // namespace
