// What the PC times, through the engine against the simulated target: the identification
// byte answered late inside and outside its real 50 ms, the clock line answered inside and
// outside its real 100 ms and set to the PC's local time, the erase time the trace reports,
// the flash-loader stage's trace of a wrong answer, and the library build's one attempt per
// line over a long download. Where a window is not under test it is widened.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "job/DownloadData.h"
#include "protocol/ResultCodes.h"
#include "support/answer_windows.h"
#include "support/engine_sim_run.h"
#include "support/sim_launcher.h"

using namespace engine_test;
using namespace std::chrono_literals;

namespace {

const char kFnCpu[] = "TFirmwareDownloadQuelt::CheckCPU_ID";
const char kFnFlash[] = "TFirmwareDownloadQuelt::LoadFlashLoader";
const char kFnClock[] = "TFirmwareDownloadQuelt::LoadUhrzeit";
const char kFnWrapper[] = "TDownloadQuelt::FirmwareDownload";

struct DownloadRun : SimRunResult {
  std::time_t started = 0, ended = 0;
};

// One program-build download of the small container; a window at 100 % keeps its length, the
// other is widened.
enum class Keep { Neither, Ident, Line };
DownloadRun Download(const std::vector<std::string>& simArgs, Keep keep, bool library = false,
                     const ContainerParts& parts = SmallContainer()) {
  DownloadRun r;
  TempDir dir;
  const std::string container = dir.Write("c.fwc", ContainerText(parts));
  ScaledPauses pauses(20);
  const uint32_t wide = test_support::kWideAnswerWindowPercent;
  test_support::ScaledAnswerWindows windows(keep == Keep::Ident ? 100 : wide, keep == Keep::Line ? 100 : wide);
  const std::vector<std::string> args =
      test_support::SimOptions({"--once", "--json", "--container", container, "--erase-ms", "50"}, simArgs);
  // The engine runs on this thread: at real-time priority while a window is at its length.
  std::optional<test_support::RealTimeThread> realTime;
  r.started = std::time(nullptr);
  static_cast<SimRunResult&>(r) = RunEngineAgainstSim(
      dir, container, args, 115200, kShortReset, nullptr,
      [&] {
        if (keep != Keep::Neither) realTime.emplace();
      },
      20s, library);
  r.ended = std::time(nullptr);
  return r;
}

class AnswerTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kSim) GTEST_SKIP() << "vantrel-sim is not part of this build";
  }
};

// Each answer window at its real length: an answer 40 ms late is taken; one past the window is
// missed, and the run ends with the window's code although the target answered. The PC reads
// the identification once, 50 ms after the wake-up byte; the clock line waits 100 ms for its
// acknowledgement, like every line.
struct RealWindowCase {
  const char* name;
  const char* option;       // the simulator's option that makes its answer late
  const char* lateBy;       // "late=N": past the window
  Keep keep;
  const char* function;     // the engine's function that waits in the window
  const char* takenLine;    // its trace line for the answer taken
  int32_t code;
  const char* codeName;
  const char* stage;        // the failure reason's stage
  const char* simKey;       // what the simulator reports of the late run
  const char* simValue;
  void (*lateAlso)(const DownloadRun& late);  // a further check of the late run, or null
};

class AnswerWindow : public ::testing::TestWithParam<RealWindowCase> {
 protected:
  void SetUp() override {
    if (!kSim) GTEST_SKIP() << "vantrel-sim is not part of this build";
  }
};

TEST_P(AnswerWindow, IsKeptToItsLength) {
  const RealWindowCase& c = GetParam();
  const DownloadRun inTime = Download({c.option, "late=40"}, c.keep);
  EXPECT_EQ(inTime.outcome, 0) << inTime.log << inTime.simErr;
  EXPECT_EQ(inTime.sim.value("complete", false), true) << inTime.simOut;
  EXPECT_EQ(TraceTexts(inTime.log, c.function), (std::vector<std::string>{"--> Entry", c.takenLine, "<-- Exit"}));

  const DownloadRun late = Download({c.option, c.lateBy}, c.keep);
  EXPECT_EQ(late.outcome, 2) << late.log;
  EXPECT_EQ(TraceTexts(late.log, c.function), std::vector<std::string>{"--> Entry"});
  EXPECT_EQ(TraceTexts(late.log, kFnWrapper),
            std::vector<std::string>{std::string("ERROR! E_FirmwareDownloadQuelt: ") + c.codeName});
  EXPECT_EQ(late.reason.nCode, c.code);
  EXPECT_EQ(late.reason.sStage, c.stage);
  EXPECT_EQ(late.sim.value(c.simKey, std::string()), c.simValue) << late.simOut;
  if (c.lateAlso) c.lateAlso(late);
}

void NothingFollowedTheIdentification(const DownloadRun& late) {
  EXPECT_EQ(late.sim["preloader"].value("bytes", -1), 0) << late.simOut;
}

INSTANTIATE_TEST_SUITE_P(
    Real, AnswerWindow,
    ::testing::Values(
        // The target did answer, with the right byte; nothing followed it.
        RealWindowCase{"Identification", "--wakeup-answer", "late=70", Keep::Ident, kFnCpu,
                       "CPU-ID: Soll=0xC5 Ist=0xC5", E_RxCpuId, "E_RxCpuId", "CPU-ID", "wakeup_answer", "0xC5",
                       NothingFollowedTheIdentification},
        // The firmware is in: only the clock was not confirmed.
        RealWindowCase{"Clock", "--clock-answer", "late=180", Keep::Line, kFnClock, "Quittung 0x06 erhalten",
                       E_Timeout, "E_Timeout", "Uhrzeit", "stage", "clock", nullptr}),
    [](const ::testing::TestParamInfo<RealWindowCase>& info) { return std::string(info.param.name); });

// Seconds since the epoch of a local time "YYYY-MM-DDTHH:MM:SS", as the PC's clock reads it.
std::time_t LocalSeconds(const std::string& iso) {
  std::tm t{};
  std::istringstream in(iso);
  in >> std::get_time(&t, "%Y-%m-%dT%H:%M:%S");
  if (in.fail()) return -1;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// The target's clock is set to the PC's local time, not to UTC: checked in a zone 5 h 45 min
// east of UTC (a POSIX zone text, no zone data needed), so that a UTC clock cannot pass.
TEST_F(AnswerTiming, TheTargetsClockIsSetToThePcsLocalTime) {
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  ::setenv("TZ", "VTL-5:45", 1);
  ::tzset();
  const DownloadRun r = Download({}, Keep::Neither);
  const std::string set = r.sim["clock"].is_object() ? r.sim["clock"].value("set", std::string()) : "";
  const std::time_t when = LocalSeconds(set);
  if (oldTz) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();

  ASSERT_EQ(r.outcome, 0) << r.log << r.simErr;
  ASSERT_NE(when, -1) << r.simOut;
  EXPECT_GE(when, r.started) << set;
  EXPECT_LE(when, r.ended) << set;
  // The simulator checked the weekday against the date; a wrong one is a violation.
  EXPECT_EQ(r.sim.value("clean", false), true) << r.simOut << r.simErr;
}

// "Flash: gelöscht nach N ms" tells how long the erase took: N follows the target's erase time.
TEST_F(AnswerTiming, TheEraseTimeInTheTraceIsTheTimeTheTargetTook) {
  auto erasedAfter = [](const std::string& eraseMs) {
    const DownloadRun r = Download({"--erase-ms", eraseMs}, Keep::Neither);
    EXPECT_EQ(r.outcome, 0) << r.log << r.simErr;
    for (const std::string& t : TraceTexts(r.log, kFnFlash)) {
      long ms = -1;
      char tail[8] = {0};
      if (std::sscanf(t.c_str(), "Flash: gelöscht nach %ld ms%7s", &ms, tail) == 2 && std::string(tail) == ".")
        return ms;
    }
    ADD_FAILURE() << "no erase time in\n" << r.log;
    return -1L;
  };
  const long shortErase = erasedAfter("100");
  const long longErase = erasedAfter("900");
  // The PC starts counting once the last flash-loader line is acknowledged, which the target
  // sends before it erases: N is never much below the erase time, and a busy machine only
  // makes it longer.
  EXPECT_GE(shortErase, 60);
  EXPECT_GE(longErase, 860);
  EXPECT_GE(longErase - shortErase, 600) << shortErase << " ms and " << longErase << " ms";
  EXPECT_LT(longErase, 3000) << "inside the erase time-out";
}

// A flash-loader line answered with a byte that is neither 0x06 nor 0x07: the stage traces
// the answer, the refusal and its failure, beeps, and sends the line again.
TEST_F(AnswerTiming, AWrongAnswerInTheFlashLoaderStageIsTracedAndTheLineSentAgain) {
  const ContainerParts parts = SmallContainer();
  const DownloadRun r = Download({"--line-fault", "flash:2:0x15:1"}, Keep::Neither);
  ASSERT_EQ(r.outcome, 0) << r.log << r.simErr;
  const std::vector<std::string> t = TraceTexts(r.log, kFnFlash);
  const std::vector<std::string> want = {parts.flashLoader[1], "Quittung 0x15 erhalten",
                                         "0x15 statt 0x06 oder 0x07 erhalten!",
                                         "ERROR! E_FirmwareDownloadQuelt E_Quittung", parts.flashLoader[1],
                                         "Quittung 0x06 erhalten"};
  const auto at = std::search(t.begin(), t.end(), want.begin(), want.end());
  EXPECT_NE(at, t.end()) << r.log;
  EXPECT_EQ(std::count(t.begin(), t.end(), parts.flashLoader[1]), 2);
  EXPECT_EQ(r.sim["flashloader"].value("repeats", -1), 1) << r.simOut;
}

// The library build makes one attempt per line: with the windows widened, a download of some
// hundred lines goes through whole, and a PC that lost an answer now and then would fail it.
TEST_F(AnswerTiming, TheLibraryBuildTakesEveryLineOfALongDownloadAtItsOneAttempt) {
  const ContainerParts parts = SmallContainer(4096);
  const DownloadRun r = Download({}, Keep::Neither, true, parts);
  EXPECT_EQ(r.outcome, 0) << r.simErr;
  EXPECT_EQ(r.sim.value("complete", false), true) << r.simOut;
  EXPECT_EQ(r.sim.value("repeats", -1), 0) << r.simOut;
  EXPECT_EQ(r.sim["firmware"].value("lines", 0), static_cast<int>(parts.firmware.size())) << r.simOut;
  EXPECT_EQ(r.reason.nCode, E_Ok) << r.reason.sText;
}

}  // namespace
