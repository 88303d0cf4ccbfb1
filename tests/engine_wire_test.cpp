// What the target sees on the wire: answers that come later than the PC waits for them, the
// flash loader's last line answered late with the erase report behind it, low rates at which
// a byte's own time on the line matters, the reset's lead-in, and a stop during the reset or
// during an erase that never reports. The whole downloads run against vantrel-sim on a
// pseudo-terminal with its modelled line speed; the reset's control lines are recorded
// through the serial layer's seam, since a pseudo-terminal has none.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "platform/serial_lines.h"
#include "platform/serial_port.h"
#include "protocol/FirmwareDownloadQuelt.h"
#include "protocol/ResultCodes.h"
#include "support/answer_windows.h"
#include "support/engine_container.h"
#include "support/engine_sim_run.h"
#include "support/notice_recorder.h"
#include "support/sim_launcher.h"

using namespace engine_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct WireRun {
  ContainerParts parts = SmallContainer();
  uint32_t baud = 115200;
  uint32_t eraseMs = 200;
  std::vector<std::string> simArgs;
  std::string resetKeys = kShortReset;
  uint32_t pausePercent = 100;  // the pause after a failed attempt is part of what is tested
  FrontEnd::Policy policy;
};

using WireResult = SimRunResult;

// One download, once: the simulator checks every byte and line against the container, at the
// run's rate on its modelled line.
WireResult RunWire(const WireRun& w) {
  TempDir dir;
  const std::string container = dir.Write("c.fwc", ContainerText(w.parts));
  NoticeRecorder notices;
  ScaledPauses pauses(w.pausePercent);
  // The line windows at their length are what these runs are about; the identification window
  // is not, and on a busy machine its 50 ms could fail a run before its first line.
  test_support::ScaledAnswerWindows windows(test_support::kWideAnswerWindowPercent, 100);
  std::vector<std::string> args = {"--once", "--json", "--container", container, "--wire-baud",
                                   std::to_string(w.baud), "--erase-ms", std::to_string(w.eraseMs)};
  args.insert(args.end(), w.simArgs.begin(), w.simArgs.end());
  return RunEngineAgainstSim(dir, container, args, w.baud, w.resetKeys, w.policy);
}

std::string Tail(const std::string& s, size_t n = 3000) { return s.size() > n ? s.substr(s.size() - n) : s; }

void ExpectCleanDownload(const WireResult& r, const ContainerParts& parts) {
  ASSERT_EQ(r.outcome, 0) << r.reason.sText << "\n" << Tail(r.log) << r.simErr;
  EXPECT_EQ(r.sim.value("complete", false), true) << r.simOut;
  // The simulator reports a line the PC went on from without its acknowledgement, and every
  // line that differs from the container's.
  EXPECT_EQ(r.sim.value("clean", false), true) << r.simOut << r.simErr;
  EXPECT_EQ(r.sim["firmware"]["lines"], parts.firmware.size()) << r.simOut;
  EXPECT_EQ(r.simExit, 0) << r.simErr;
}

class EngineWire : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kSim) GTEST_SKIP() << "vantrel-sim is not part of this build";
  }
};

// An answer later than the pause after a time-out: at 2550 ms it is among the bytes thrown
// away before the repeat (the line was taken); at 2700 ms it comes in the repeat's window
// beside the repeat's own answer; at 3000 ms it comes during a later line. A line refused
// further on must still be sent again, not passed on the shifted answer of the line before.
struct LateCase {
  const char* name;
  uint32_t lateMs;
  uint32_t baud;
};

class EngineLateAnswer : public EngineWire, public ::testing::WithParamInterface<LateCase> {};

TEST_P(EngineLateAnswer, NeverShiftsALaterLinesAnswer) {
  const LateCase& c = GetParam();
  WireRun w;
  w.baud = c.baud;
  w.simArgs = {"--line-fault", "firmware:3:late=" + std::to_string(c.lateMs) + ":1", "--line-fault",
               "firmware:10:0x15:1"};
  const WireResult r = RunWire(w);
  ExpectCleanDownload(r, w.parts);
  // The refused line was sent again: the target counted it as a repeat.
  EXPECT_GE(r.sim["firmware"]["repeats"].get<int>(), 1) << r.simOut;
}

INSTANTIATE_TEST_SUITE_P(Late, EngineLateAnswer,
                         ::testing::Values(LateCase{"In2550msAt9600", 2550, 9600},
                                           LateCase{"In2700msAt9600", 2700, 9600},
                                           LateCase{"In3000msAt9600", 3000, 9600},
                                           LateCase{"In2550msAt115200", 2550, 115200},
                                           LateCase{"In2700msAt115200", 2700, 115200},
                                           LateCase{"In3000msAt115200", 3000, 115200}),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

// The flash loader's end-of-file line answered 300 ms late: the late 0x06 and, after a short
// erase, the erase report 0x02 are waiting when the line would be sent again. The line was
// taken and the erase is reported or still to come; the line is not sent again into an
// erasing flash loader.
class EngineLateLastFlashLine : public EngineWire, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EngineLateLastFlashLine, CountsAsTakenAndKeepsTheEraseReport) {
  WireRun w;
  w.eraseMs = GetParam();
  const size_t eofLine = w.parts.flashLoader.size();
  w.simArgs = {"--line-fault", "flash:" + std::to_string(eofLine) + ":late=300:1"};
  const WireResult r = RunWire(w);
  ExpectCleanDownload(r, w.parts);
  EXPECT_EQ(r.sim["flashloader"]["repeats"], 0) << r.simOut;
  const std::vector<std::string> flash = TraceTexts(r.log, "TFirmwareDownloadQuelt::LoadFlashLoader");
  EXPECT_NE(std::find(flash.begin(), flash.end(), "Verspätete Quittung 0x06: die Zeile wurde übernommen"),
            flash.end())
      << Tail(r.log);
}

INSTANTIATE_TEST_SUITE_P(Erase, EngineLateLastFlashLine, ::testing::Values(200u, 2000u, 5000u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "EraseMs" + std::to_string(info.param);
                         });

// The wire under faults: a line counts only when the bytes on the line prove the target took
// it. The target here takes lines in any order, as a boot loader does that writes what it
// gets, so that a line it never took shows in its record instead of as a refusal of the next.
// Each case either completes with every line taken once and in order, or fails with the
// reason that the answers no longer match the lines sent; it never ends "beendet" without a
// line.
struct FaultCase {
  const char* name;
  uint32_t baud;
  size_t firmwareBytes;
  std::vector<std::string> faults;
  bool mayFail;  // a byte nobody asked for: failing with the reason is as good as healing
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class EngineWireFault : public EngineWire, public ::testing::WithParamInterface<FaultCase> {};

bool TakenExactly(const nlohmann::json& stage) {
  return stage.is_object() && stage.contains("not_taken") && stage["not_taken"].empty() &&
         stage.value("in_order", false);
}

TEST_P(EngineWireFault, CompletesExactOrFailsWithTheReasonNeverPassesWithoutALine) {
  const FaultCase& c = GetParam();
  WireRun w;
  w.parts = SmallContainer(c.firmwareBytes);
  w.baud = c.baud;
  w.simArgs = c.faults;
  w.simArgs.push_back("--any-order");
  const WireResult r = RunWire(w);
  const bool exact = r.sim.value("complete", false) && TakenExactly(r.sim["flashloader"]) &&
                     TakenExactly(r.sim["firmware"]);
  if (r.outcome == 0) {
    EXPECT_TRUE(exact) << "a download ended complete without every line:\n" << r.simOut << Tail(r.log);
    return;
  }
  ASSERT_TRUE(c.mayFail) << r.reason.sText << "\n" << Tail(r.log) << r.simOut;
  EXPECT_NE(r.reason.sText.find("Antworten passen nicht zu den gesendeten Zeilen"), std::string::npos)
      << r.reason.sText;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EngineWireFault,
    ::testing::Values(
        // A line's late answer after its repeat was answered, then the next line lost: the late
        // byte must not stand for the lost line's answer.
        FaultCase{"LateAnswerThenALostLineAt9600", 9600, 256,
                  {"--line-fault", "firmware:3:late=2820:1", "--line-fault", "firmware:4:none:1"}, false},
        FaultCase{"LateAnswerThenALostLineAt115200", 115200, 256,
                  {"--line-fault", "firmware:3:late=2760:1", "--line-fault", "firmware:4:none:1"}, false},
        FaultCase{"LateAnswerThenALateRefusal", 9600, 256,
                  {"--line-fault", "firmware:3:late=2820:1", "--line-fault", "firmware:4:late=200,0x15:1"}, false},
        // Later than any earlier watch: the refused line further on is sent again.
        FaultCase{"AnswerLaterThanFiveSecondsThenARefusal", 9600, 512,
                  {"--line-fault", "firmware:3:late=5200:1", "--line-fault", "firmware:30:0x15:1"}, false},
        // One answer twice, or one stray positive byte, and a refusal many lines on.
        FaultCase{"DoubledAnswerThenARefusal", 115200, 512,
                  {"--line-fault", "firmware:2:twice=0:1", "--line-fault", "firmware:30:0x15:1"}, true},
        FaultCase{"StrayPositiveByteThenARefusal", 9600, 512,
                  {"--stray-byte", "firmware:2:0x02:0", "--line-fault", "firmware:30:0x15:1"}, true},
        // The flash loader's last data line answered late: its end-of-file line must not go
        // out again into the erase.
        FaultCase{"LateAnswerToTheLastFlashLoaderDataLine", 115200, 256,
                  {"--line-fault", "flash:4:late=2750:1"}, false},
        // The flash loader's end-of-file line: its answer lost, or the line lost.
        FaultCase{"FlashLoaderEndOfFileAnswerLost", 115200, 256, {"--line-fault", "flash:5:lost:1"}, false},
        FaultCase{"FlashLoaderEndOfFileLineLost", 9600, 256, {"--line-fault", "flash:5:none:1"}, false},
        // Refused so late that the repeat is taken and the erase reported before the refusal.
        FaultCase{"FlashLoaderEndOfFileRefusedLate", 115200, 256, {"--line-fault", "flash:5:late=3400,0x15:1"},
                  false},
        // A short firmware after a late flash-loader answer: nothing owed may take the clock
        // line's answer.
        FaultCase{"ShortFirmwareAfterALateFlashLoaderAnswer", 115200, 16,
                  {"--line-fault", "flash:3:late=2650:1"}, false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Stop or Ctrl-C while a line is not answered: the pause between its attempts gives way at once.
TEST_F(EngineWire, AStopBetweenTheAttemptsOfAnUnansweredLineEndsWithinAHundredMilliseconds) {
  WireRun w;
  w.simArgs = {"--line-fault", "firmware:3:none"};
  const uint32_t lines = static_cast<uint32_t>(w.parts.firmware.size()) + 1;
  const uint32_t third = 3 * 100 / lines;
  std::atomic<int64_t> abortAtNs{0};
  auto seenAt = std::make_shared<Clock::time_point>();
  w.policy = [&abortAtNs, seenAt, third](TDownloadData& d) {
    if (abortAtNs == 0 && d.dwProzentFirmware >= third) {
      if (*seenAt == Clock::time_point{}) *seenAt = Clock::now();
      // Past the first attempt's window, inside the pause after it.
      if (Clock::now() - *seenAt > 1200ms) {
        abortAtNs = Clock::now().time_since_epoch().count();
        d.fAbbruch = true;
      }
    }
    return true;
  };
  const WireResult r = RunWire(w);
  ASSERT_NE(abortAtNs.load(), 0) << Tail(r.log);
  EXPECT_EQ(r.outcome, kDownloadAborted) << r.reason.sText;
  EXPECT_EQ(r.reason.nCode, E_Abbruch) << r.reason.sText;
  const Clock::time_point abortAt{Clock::duration(abortAtNs.load())};
  const double stopMs = std::chrono::duration<double, std::milli>(r.downloadEnd - abortAt).count();
  EXPECT_LT(stopMs, 100.0);
}

// A driver that holds a line's bytes longer than their time on the line (a slow USB adapter):
// the answer window begins when they have left. The driver is asked only when a window runs
// out; here it still holds bytes of the firmware's third line at its first three asks, and the
// answer that comes 250 ms late is taken in the first attempt, without a time-out.
std::atomic<bool> g_driverHolds{false};
std::atomic<int> g_driverAsks{0};

int HoldingDriver(int, size_t& count) {
  count = 0;
  if (g_driverHolds && g_driverAsks.fetch_add(1) < 3) count = 8;
  return 0;
}

TEST_F(EngineWire, AnAnswerWindowBeginsWhenTheDriverHasSentTheLine) {
  WireRun w;
  w.simArgs = {"--line-fault", "firmware:3:late=250:1"};
  w.policy = [](TDownloadData& d) {
    if (d.ePhase == DownloadPhase::Firmware) g_driverHolds = true;
    return true;
  };
  g_driverAsks = 0;
  g_driverHolds = false;
  const OutputQueuedFn saved = g_serialOutputQueued;
  g_serialOutputQueued = HoldingDriver;
  const WireResult r = RunWire(w);
  g_serialOutputQueued = saved;
  g_driverHolds = false;
  ExpectCleanDownload(r, w.parts);
  EXPECT_GE(g_driverAsks.load(), 1) << "no window ran out in the firmware stage";
  EXPECT_EQ(r.sim["firmware"]["repeats"], 0) << r.simOut;
  for (const std::string& text : TraceTexts(r.log, "TFirmwareDownloadQuelt::LoadFirmware"))
    EXPECT_EQ(text.find("ERROR!"), std::string::npos) << text;
}

// A container small enough for the lowest rates.
ContainerParts TinyContainer(size_t preLoaderBytes, size_t preLoaderRecord) {
  ContainerParts p;
  p.preLoader = DataRecords(0x0100, PatternBytes(preLoaderBytes, 1), preLoaderRecord);
  p.preLoader.push_back(EofRecord());
  p.flashLoader = DataRecords(0x0200, PatternBytes(4, 2), 4);
  p.flashLoader.push_back(EofRecord());
  p.firmware = DataRecords(0x10000, PatternBytes(8, 3), 4);
  p.firmware.push_back(EofRecord());
  return p;
}

TEST_F(EngineWire, At300BaudTheIdentificationIsReadFiftyMillisecondsAfterTheWakeUpByteLeft) {
  // 0x00 and its answer take 33 ms each on the line at 300 Bd: counted from the hand-over, the
  // 50 ms would end before the answer is there.
  WireRun w;
  w.parts = TinyContainer(4, 4);
  w.baud = 300;
  const WireResult r = RunWire(w);
  ExpectCleanDownload(r, w.parts);
  ASSERT_TRUE(r.sim["wakeup_to_preloader_us"].is_number()) << r.simOut;
  EXPECT_GE(r.sim["wakeup_to_preloader_us"].get<int64_t>(), 50000) << r.simOut;
}

TEST_F(EngineWire, At1200BaudThePreLoaderPausesAreOnTheLineAndTheResetHasItsLeadIn) {
  // A byte takes 8.3 ms at 1200 Bd; handed over every 2 ms the bytes would follow one another
  // without a gap.
  constexpr size_t kRecord = 16, kBytes = 48;
  WireRun w;
  w.parts = TinyContainer(kBytes, kRecord);
  w.baud = 1200;
  w.resetKeys = "dwTimeRtsH0=10\ndwTimeRtsL=10\ndwTimeRtsH1=10\ndwDtrFrequenz=1000\n";
  const WireResult r = RunWire(w);
  ExpectCleanDownload(r, w.parts);

  const auto& gaps = r.sim["preloader"]["gaps_us"];
  ASSERT_EQ(gaps.size(), kBytes - 1) << r.simOut;
  // The simulator may read a byte late; that shortens the gap behind the byte and lengthens the
  // one before it by as much. So the pauses inside a record are checked as a sum, which such a
  // lag leaves whole, and each record's own pause with room for one lag.
  constexpr int64_t kReadLagUs = 1000;
  int64_t inRecord = 0;
  size_t inRecordCount = 0;
  const auto checkRecord = [&](size_t before) {
    EXPECT_GE(inRecord, static_cast<int64_t>(inRecordCount) * 2000 - kReadLagUs)
        << inRecordCount << " pauses of 2 ms inside the record ending before byte " << before;
    inRecord = 0;
    inRecordCount = 0;
  };
  for (size_t i = 0; i < gaps.size(); ++i) {
    const int64_t us = gaps[i].get<int64_t>();
    if ((i + 1) % kRecord == 0) {
      checkRecord(i + 1);
      EXPECT_GE(us, 50000 - kReadLagUs) << "before byte " << i + 1 << ", the first of a record";
    } else {
      inRecord += us;
      ++inRecordCount;
      EXPECT_LT(us, 50000) << "before byte " << i + 1;
    }
  }
  checkRecord(gaps.size() + 1);
  // The reset lies between the PC's two purges: the 100 ms lead-in and three phases of 10 ms.
  ASSERT_TRUE(r.sim["purge_to_wakeup_us"].is_number()) << r.simOut;
  EXPECT_GE(r.sim["purge_to_wakeup_us"].get<int64_t>(), 130000) << r.simOut;
}

TEST_F(EngineWire, AStopDuringAnEraseThatNeverReportsEndsTheWaitAsAborted) {
  WireRun w;
  w.pausePercent = 20;  // the erase wait: 3 s
  w.simArgs = {"--erase-answer", "none"};
  // The stop comes while the flash loader's last line is under way, after the last look at it
  // before a line: the erase wait looks at it too and ends, not its time.
  const uint32_t lines = static_cast<uint32_t>(w.parts.flashLoader.size()) + 1;  // with the end marker
  const uint32_t lastLinePercent = (lines - 1) * 100 / lines;
  w.policy = [lastLinePercent](TDownloadData& d) {
    if (d.dwProzentFlashLoader >= lastLinePercent) d.fAbbruch = true;
    return true;
  };
  const WireResult r = RunWire(w);
  EXPECT_EQ(r.outcome, kDownloadAborted) << Tail(r.log);
  EXPECT_NE(r.reason.nCode, E_FlashClearTimeout) << r.reason.sText;
  const std::vector<std::string> flash = TraceTexts(r.log, "TFirmwareDownloadQuelt::LoadFlashLoader");
  EXPECT_EQ(std::find(flash.begin(), flash.end(), "ERROR! Timeout bei Flash-löschen"), flash.end())
      << Tail(r.log);
  EXPECT_NE(r.log.find("ERROR! E_FirmwareDownloadQuelt: E_Abbruch"), std::string::npos) << Tail(r.log);
}

// ---- the reset, through the control-line seam ----

struct Request {
  ModemLine line;
  bool raise;
  Clock::time_point at;
};
std::vector<Request> g_requests;  // written by the reset's thread only, read after the join

bool RecordRequest(int, ModemLine line, bool raise) {
  g_requests.push_back({line, raise, Clock::now()});
  return false;
}

struct ResetOutcome {
  int32_t code = E_Ok;
  std::vector<Request> requests;
  Clock::time_point abortAt{}, end{};
};

// Runs MakeReset on a thread of its own; with `abortAfter` the abort flag is set that long
// after the start.
ResetOutcome RunReset(const std::string& keys, std::chrono::milliseconds abortAfter = 0ms) {
  TempDir dir;
  const std::string ini = dir.Write("v.ini", "[" + kExeName + "]\n" + keys);
  TDownloadData data(ProgramSetup{ini, ""});
  TFirmwareDownloadQuelt engine(&data);
  ResetOutcome out;
  g_requests.clear();
  const ModemLineFn saved = g_modemLineRequest;
  g_modemLineRequest = RecordRequest;
  std::thread reset([&] {
    try {
      engine.MakeReset();
    } catch (const E_FirmwareDownloadQuelt& e) {
      out.code = e.nCode;
    }
    out.end = Clock::now();
  });
  if (abortAfter.count() > 0) {
    std::this_thread::sleep_for(abortAfter);
    out.abortAt = Clock::now();
    data.fAbbruch = true;
  }
  reset.join();
  g_modemLineRequest = saved;
  out.requests = g_requests;
  return out;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST(EngineWireReset, DtrAndRtsStayHighAndSteadyAHundredMillisecondsBeforeTheFirstPhase) {
  const ResetOutcome r = RunReset("dwTimeRtsH0=10\ndwTimeRtsL=10\ndwTimeRtsH1=10\ndwDtrFrequenz=1000\n");
  ASSERT_EQ(r.code, E_Ok);
  ASSERT_GE(r.requests.size(), 3u);
  // DTR is raised (RTS is high since the port was opened), then nothing moves until the
  // first RTS phase begins.
  EXPECT_EQ(r.requests[0].line, ModemLine::Dtr);
  EXPECT_TRUE(r.requests[0].raise);
  EXPECT_EQ(r.requests[1].line, ModemLine::Rts);
  EXPECT_TRUE(r.requests[1].raise);
  EXPECT_GE(Ms(r.requests[1].at - r.requests[0].at), 100.0);
}

struct ResetAbortCase {
  const char* name;
  const char* keys;
  std::chrono::milliseconds abortAfter;
};

class EngineWireResetAbort : public ::testing::TestWithParam<ResetAbortCase> {};

TEST_P(EngineWireResetAbort, EndsWithinAHundredMillisecondsWithDtrLow) {
  const ResetAbortCase& c = GetParam();
  const ResetOutcome r = RunReset(c.keys, c.abortAfter);
  EXPECT_EQ(r.code, E_Abbruch);
  EXPECT_LT(Ms(r.end - r.abortAt), 100.0);
  ASSERT_FALSE(r.requests.empty());
  // The last DTR request dropped it, as at the end of every reset.
  for (auto it = r.requests.rbegin(); it != r.requests.rend(); ++it) {
    if (it->line != ModemLine::Dtr) continue;
    EXPECT_FALSE(it->raise);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reset, EngineWireResetAbort,
    ::testing::Values(
        // The longest phase the settings allow, with the usual wave.
        ResetAbortCase{"InALongPhase", "dwTimeRtsH0=60000\ndwTimeRtsL=60000\ndwTimeRtsH1=60000\ndwDtrFrequenz=1000\n",
                       300ms},
        // A wave of 2 s half periods: the stop does not wait for the period's end.
        ResetAbortCase{"InASlowHalfPeriod", "dwTimeRtsH0=60000\ndwTimeRtsL=100\ndwTimeRtsH1=100\ndwDtrFrequenz=1\n",
                       500ms},
        ResetAbortCase{"InTheLeadIn", "dwTimeRtsH0=60000\ndwTimeRtsL=100\ndwTimeRtsH1=100\ndwDtrFrequenz=1000\n",
                       30ms}),
    [](const ::testing::TestParamInfo<ResetAbortCase>& info) { return std::string(info.param.name); });

}  // namespace
