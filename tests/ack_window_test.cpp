// Acknowledgements on a line with a real speed: the target's 100 ms count from the moment a
// line's last byte has left the PC, a late answer is never taken for the next line, and the
// RTS phases of the reset last at least their setting. Whole downloads run against
// vantrel-sim with --wire-baud, which holds every answer back by the time the bytes take.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "platform/serial_lines.h"
#include "protocol/FirmwareDownloadQuelt.h"
#include "protocol/ResultCodes.h"
#include "settings/Profile.h"
#include "support/answer_windows.h"
#include "support/engine_container.h"
#include "support/engine_sim_run.h"
#include "support/notice_recorder.h"

using namespace engine_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char kFnFlash[] = "TFirmwareDownloadQuelt::LoadFlashLoader";
const char kFnFirm[] = "TFirmwareDownloadQuelt::LoadFirmware";

// A container whose lines are as long as `recordLength` data bytes make them, kept small so
// that the slow rates stay quick: one full flash-loader record, and firmware that crosses a
// 64 KiB page so that an extended address record stands between data records.
ContainerParts Container(size_t recordLength, size_t firmwareRecords = 2) {
  ContainerParts p;
  p.preLoader = DataRecords(0x0100, PatternBytes(16, 1), 16);
  p.preLoader.push_back(EofRecord());
  p.flashLoader = DataRecords(0x0200, PatternBytes(recordLength, 2), recordLength);
  p.flashLoader.push_back(EofRecord());
  const uint32_t start = 0x20000 - static_cast<uint32_t>(recordLength);
  p.firmware = DataRecords(start, PatternBytes(recordLength * firmwareRecords, 3), recordLength);
  p.firmware.push_back(EofRecord());
  return p;
}

// The firmware's data bytes in address order: the simulator's binary image of a complete run.
std::string FirmwareBytes(const ContainerParts& p) {
  std::string bytes;
  for (const auto& l : p.firmware) {
    if (l.substr(7, 2) != "00") continue;
    const size_t n = std::stoul(l.substr(1, 2), nullptr, 16);
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(std::stoul(l.substr(9 + 2 * i, 2), nullptr, 16));
  }
  return bytes;
}

struct WireRun {
  bool library = false;
  uint32_t baud = 115200;
  ContainerParts parts = Container(16);
  std::vector<std::string> simArgs;
  std::function<void()> afterEngine;  // runs when the engine is done, before the simulator ends
  // The answer windows (answer_windows.h): the identification's is widened, as none of these
  // tests checks it; the line window keeps its 100 ms where a test checks it.
  uint32_t linePercent = test_support::kWideAnswerWindowPercent;
};

struct Outcome {
  int32_t code = -1;  // of the engine; 0 when the download went through to its end
  nlohmann::json sim;  // the simulator's summary
  int simExit = -1;
  std::string log, simErr, image, traffic;
  size_t beeps = 0;
};

// One whole download, never run again: the engine itself, so that the library build's
// result code shows.
Outcome Download(const WireRun& run) {
  Outcome out;
  TempDir dir;
  const std::string port = dir.Path("port");
  const std::string container = dir.Write("c.fwc", ContainerText(run.parts));
  NoticeRecorder notices;
  test_support::ScaledAnswerWindows windows(test_support::kWideAnswerWindowPercent, run.linePercent);
  const std::vector<std::string> args = test_support::SimOptions(
      {"--once", "--json", "--container", container, "--image-out", dir.Path("image.bin"), "--erase-ms", "50",
       "--wire-baud", std::to_string(run.baud)},
      run.simArgs);
  SimProcess sim(kSim, port, args, dir.Path("sim.out"), dir.Path("sim.err"));

  // The reset shortened, the DTR wave as the settings have it by default.
  EngineData data(dir, run.library, port, container, run.baud, "dwTimeRtsH0=0\ndwTimeRtsL=0\ndwTimeRtsH1=0\n");
  TDownloadData& d = *data;
  {
    FrontEnd frontEnd(d, nullptr);
    try {
      TFirmwareDownloadQuelt(&d).Execute();
      out.code = 0;
    } catch (const E_FirmwareDownloadQuelt& e) {
      out.code = e.nCode;
    }
  }
  if (run.afterEngine) run.afterEngine();
  out.traffic = d.pComDrv->sComDebug;
  d.pComDrv->Close();
  out.simExit = sim.Wait(20s);
  data.Release();
  out.log = ReadFile(dir.Path("trace.log"));
  out.simErr = ReadFile(dir.Path("sim.err"));
  out.image = ReadFile(dir.Path("image.bin"));
  out.sim = nlohmann::json::parse(ReadFile(dir.Path("sim.out")), nullptr, /*allow_exceptions=*/false);
  out.beeps = notices.Beeps();
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The end of a text, for failure messages: the trace of a slow run is long.
std::string Tail(const std::string& text, size_t n = 3000) {
  return text.size() > n ? text.substr(text.size() - n) : text;
}

class AckWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kSim) GTEST_SKIP() << "vantrel-sim is not part of this build";
  }
};

// ---- every allowed line length at the slow and the fast rates ----

struct RateCase {
  uint32_t baud;
  size_t recordLength;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.baud << " Bd, " << c.recordLength << "-byte records"; }

class AckWindowRates : public AckWindow, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AckWindowRates, EveryLineIsAcknowledgedAtTheFirstAttempt) {
  WireRun run;
  run.linePercent = 100;  // the answer on the wire must come inside the real 100 ms
  run.baud = GetParam().baud;
  run.parts = Container(GetParam().recordLength);
  const Outcome r = Download(run);
  ASSERT_EQ(r.code, 0) << ErrorName(r.code) << "\n" << Tail(r.log) << r.simErr;
  EXPECT_EQ(r.simExit, 0) << r.simErr;
  EXPECT_EQ(r.sim.value("complete", false), true) << r.sim.dump();
  EXPECT_EQ(r.sim.value("clean", false), true) << r.sim.dump() << r.simErr;
  EXPECT_EQ(r.sim.value("repeats", -1), 0) << "a line timed out although its answer came at once";
  EXPECT_EQ(Count(r.log, "ERROR!"), 0u) << Tail(r.log);
  EXPECT_EQ(r.beeps, 0u);
  EXPECT_EQ(r.image, FirmwareBytes(run.parts));
}

INSTANTIATE_TEST_SUITE_P(
    Wire, AckWindowRates,
    ::testing::Values(RateCase{2400, 16}, RateCase{2400, 64}, RateCase{2400, 255}, RateCase{9600, 16},
                      RateCase{9600, 64}, RateCase{9600, 255}, RateCase{38400, 16}, RateCase{38400, 64},
                      RateCase{38400, 255}, RateCase{115200, 16}, RateCase{115200, 64},
                      RateCase{115200, 255}),
    [](const ::testing::TestParamInfo<RateCase>& info) {
      return std::to_string(info.param.baud) + "Bd_" + std::to_string(info.param.recordLength) + "bytes";
    });

// ---- late acknowledgements ----

struct LateCase {
  const char* name;
  const char* fault;      // --line-fault for the first attempt of one line
  const char* function;   // the stage whose trace shows the repeat
  const char* stale;      // the acknowledgement that came late
  size_t lineIndex;       // of the line in its section (0-based)
  bool firmware;          // the line is a firmware line
};

// A late answer comes 1500 ms after its line, and the line window is widened to 500 ms for
// these cases: far enough from the answer that a busy machine neither makes the PC take the
// late byte nor miss an answer that came in time.
constexpr uint32_t kLateCaseLinePercent = 500;

// Lines of Container(n): the flash loader's 1 address record, 2 data, 3 end of file; the
// firmware's 1 address record, 2 data below 0x20000, 3 the next address record, 4 data,
// 5 the end-of-file record, the last line before the clock line.
const LateCase kLateCases[] = {
    {"flash_loader_line", "flash:2:late=1500:1", kFnFlash, "0x06", 1, false},
    {"firmware_line", "firmware:2:late=1500:1", kFnFirm, "0x02", 1, true},
    {"last_firmware_line", "firmware:5:late=1500:1", kFnFirm, "0x02", 4, true},
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.fault; }

class AckWindowLate : public AckWindow, public ::testing::WithParamInterface<LateCase> {};

TEST_P(AckWindowLate, TheLateAnswerBeforeTheRepeatMeansTheLineWasTaken) {
  const LateCase& c = GetParam();
  WireRun run;
  run.baud = 9600;
  run.linePercent = kLateCaseLinePercent;
  run.simArgs = {"--line-fault", c.fault};
  const Outcome r = Download(run);
  ASSERT_EQ(r.code, 0) << ErrorName(r.code) << "\n" << Tail(r.log) << r.simErr;
  EXPECT_EQ(r.simExit, 0) << r.simErr;
  EXPECT_EQ(r.sim.value("clean", false), true) << r.sim.dump() << r.simErr;
  EXPECT_EQ(r.sim.value("repeats", -1), 0) << r.sim.dump();
  EXPECT_EQ(r.beeps, 1u);
  EXPECT_EQ(r.image, FirmwareBytes(run.parts));

  // The attempt that timed out, then its late answer among the bytes taken before the line
  // would have gone again: the target had taken it, and the stage goes on with the next line.
  const std::string& line =
      c.firmware ? run.parts.firmware[c.lineIndex] : run.parts.flashLoader[c.lineIndex];
  const std::vector<std::string> trace = TraceTexts(r.log, c.function);
  std::vector<std::string> want = {line,
                                   std::string("ERROR! E_FirmwareDownloadQuelt") + (c.firmware ? ": " : " ") +
                                       "E_Timeout",
                                   std::string("Vor dem Senden erhalten: ") + c.stale,
                                   std::string("Verspätete Quittung ") + c.stale + ": die Zeile wurde übernommen"};
  auto at = std::search(trace.begin(), trace.end(), want.begin(), want.end());
  EXPECT_NE(at, trace.end()) << Tail(r.log);
  EXPECT_EQ(Count(r.log, "Vor dem Senden"), 1u) << Tail(r.log);
}

TEST_P(AckWindowLate, TheLibraryBuildFailsWithATimeOutAndNeverReadsTheStaleByte) {
  const LateCase& c = GetParam();
  WireRun run;
  run.library = true;
  run.baud = 9600;
  run.linePercent = kLateCaseLinePercent;
  run.simArgs = {"--line-fault", c.fault};
  const Outcome r = Download(run);
  EXPECT_EQ(r.code, E_Timeout) << ErrorName(r.code);
  EXPECT_NE(r.simExit, -1) << "the simulator hung";
  // The traffic record ends with the line that went unanswered: nothing read after it.
  const std::string& line =
      c.firmware ? run.parts.firmware[c.lineIndex] : run.parts.flashLoader[c.lineIndex];
  const std::string sent = line + "\r\n";
  ASSERT_GE(r.traffic.size(), sent.size());
  EXPECT_EQ(r.traffic.substr(r.traffic.size() - sent.size()), sent) << r.traffic;
  // One attempt only: the line went out as often as the sections hold it.
  size_t times = 0;
  for (const auto* section : {&run.parts.flashLoader, &run.parts.firmware})
    times += static_cast<size_t>(std::count(section->begin(), section->end(), line));
  EXPECT_EQ(Count(r.traffic, sent), times) << r.traffic;
}

INSTANTIATE_TEST_SUITE_P(Late, AckWindowLate, ::testing::ValuesIn(kLateCases),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

// ---- a refused line never counts as acknowledged ----

struct RefusedCase {
  const char* name;
  std::vector<std::string> faults;
  int repeats;
};

const RefusedCase kRefusedCases[] = {
    // A late answer to line 2, then the address record 3 refused: taken as line 3's answer,
    // the stale byte would let line 3 pass as acknowledged and the data behind it land at the
    // wrong address. Line 2 counts as taken by its late answer; line 3 goes again.
    {"late_answer_before_a_refused_address_record",
     {"--line-fault", "firmware:2:late=1500:1", "--line-fault", "firmware:3:0x15:1"},
     1},
    // The address record refused first, then its repeat answered late: the late answer of
    // the second attempt, found before a third, says that the target took the line.
    {"refused_then_answered_late",
     {"--line-fault", "firmware:3:0x15:1", "--line-fault", "firmware:3:late=1500:2"},
     1},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class AckWindowRefused : public AckWindow, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(AckWindowRefused, ThePcGoesOnOnlyWithTheLineAcknowledged) {
  WireRun run;
  run.baud = 9600;
  run.linePercent = kLateCaseLinePercent;
  run.simArgs = GetParam().faults;
  const Outcome r = Download(run);
  ASSERT_EQ(r.code, 0) << ErrorName(r.code) << "\n" << Tail(r.log) << r.simErr;
  // The simulator reports a PC that goes on to another line while one is still refused.
  EXPECT_EQ(r.sim.value("clean", false), true) << r.sim.dump() << r.simErr;
  EXPECT_EQ(r.sim.value("repeats", -1), GetParam().repeats) << r.sim.dump();
  EXPECT_EQ(r.image, FirmwareBytes(run.parts)) << "firmware written at the wrong place";
  EXPECT_EQ(Count(r.log, "Quittung 0x15 erhalten"), 1u) << Tail(r.log);
}

INSTANTIATE_TEST_SUITE_P(Refused, AckWindowRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the simulator answers before it reports ----

TEST_F(AckWindow, TheClockLineIsAnsweredBeforeTheSimulatorWritesItsReport) {
  // The image goes to a FIFO that nobody reads until the engine is done: a simulator that
  // wrote its report before answering would keep the clock line's answer back for good.
  TempDir fifoDir;
  const std::string fifo = fifoDir.Path("image.hex");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string image;
  std::atomic<bool> read{false};
  std::thread reader;
  WireRun run;
  run.simArgs = {"--image-out", fifo};
  run.afterEngine = [&] {
    reader = std::thread([&] {
      image = ReadFile(fifo);
      read = true;
    });
  };
  const Outcome r = Download(run);
  // The simulator has ended. Had it never opened the FIFO, the reader would wait in its open
  // for good: a writer that opens and closes at once lets it read an empty image and end.
  while (reader.joinable() && !read) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  if (reader.joinable()) reader.join();
  EXPECT_EQ(r.code, 0) << ErrorName(r.code) << "\n" << Tail(r.log) << r.simErr;
  EXPECT_EQ(r.sim.value("clean", false), true) << r.sim.dump() << r.simErr;
  EXPECT_NE(image.find(":00000001FF"), std::string::npos) << "the report was written after all";
}

// ---- the RTS phases of the reset ----

std::vector<Clock::time_point> g_rtsChanges;

bool RecordRts(int, ModemLine line, bool) {
  if (line == ModemLine::Rts) g_rtsChanges.push_back(Clock::now());
  return false;  // as on a pseudo-terminal
}

TEST(AckWindowReset, EveryRtsPhaseLastsAtLeastItsSetting) {
  // One millisecond each and a square wave of a few microseconds a period, so that the wave
  // cannot hide the phase end: one taken from the truncated millisecond counter would come
  // up to a whole phase early.
  TempDir dir;
  const std::string ini = dir.Write(
      "v.ini", "[" + kExeName + "]\ndwTimeRtsH0=1\ndwTimeRtsL=1\ndwTimeRtsH1=1\ndwDtrFrequenz=100000\n");
  TDownloadData data(ProgramSetup{ini, ""});
  const ModemLineFn saved = g_modemLineRequest;
  g_modemLineRequest = RecordRts;
  std::vector<Clock::duration> phases;
  for (int i = 0; i < 8; ++i) {
    g_rtsChanges.clear();
    TFirmwareDownloadQuelt(&data).MakeReset();
    const auto end = Clock::now();
    if (g_rtsChanges.size() != 3) break;
    phases.push_back(g_rtsChanges[1] - g_rtsChanges[0]);
    phases.push_back(g_rtsChanges[2] - g_rtsChanges[1]);
    phases.push_back(end - g_rtsChanges[2]);
  }
  g_modemLineRequest = saved;
  ASSERT_EQ(phases.size(), 24u) << "three RTS changes in every reset";
  for (size_t i = 0; i < phases.size(); ++i)
    EXPECT_GE(phases[i], 1ms) << "phase " << i % 3 << " of reset " << i / 3;
}

}  // namespace
