// Whole downloads through a pseudo-terminal against the simulated target: the image that
// arrives, the wire stream the container prescribes, the trace, and every way a download
// ends (faults of the target, the pulled line, aborts at each point where they are noticed).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <new>
#include <functional>
#include <string>
#include <vector>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "protocol/FirmwareDownloadQuelt.h"
#include "protocol/ResultCodes.h"
#include "settings/Profile.h"
#include "support/engine_container.h"
#include "support/answer_windows.h"
#include "support/engine_sim_run.h"
#include "support/notice_recorder.h"
#include "support/sim_launcher.h"

using namespace engine_test;
using namespace std::chrono_literals;

// A failure that is no result code, as when memory runs out while a line goes out: the first
// allocation of exactly one of the two sizes in `g_failAllocation` made by the thread that
// armed it fails.
std::atomic<size_t> g_failAllocation[2] = {{0}, {0}};
thread_local bool t_failAllocationArmed = false;

// Kept out of line: inlined, the compiler would take the free() below for a mismatch with new.
__attribute__((noinline)) void* operator new(size_t n) {
  if (t_failAllocationArmed && (n == g_failAllocation[0].load() || n == g_failAllocation[1].load())) {
    t_failAllocationArmed = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {


const char kFnExecute[] = "TFirmwareDownloadQuelt::Execute";
const char kFnReset[] = "TFirmwareDownloadQuelt::MakeReset";
const char kFnCpu[] = "TFirmwareDownloadQuelt::CheckCPU_ID";
const char kFnPre[] = "TFirmwareDownloadQuelt::LoadPreLoader";
const char kFnFlash[] = "TFirmwareDownloadQuelt::LoadFlashLoader";
const char kFnFirm[] = "TFirmwareDownloadQuelt::LoadFirmware";
const char kFnClock[] = "TFirmwareDownloadQuelt::LoadUhrzeit";
const char kFnWrapper[] = "TDownloadQuelt::FirmwareDownload";

struct RunOptions {
  bool library = false;
  ContainerParts parts = SmallContainer();
  std::vector<std::string> simArgs;
  FrontEnd::Policy policy;  // empty: clears the repaint request on every tick
  bool abortBefore = false;
  bool checkContainer = true;  // the simulator checks the wire against the container
  bool reachesTarget = true;   // false: no download begins, so the simulator is stopped
  // The protocol's long pauses at this share of their length: a run that only has to get past
  // them is shortened; a run that checks them, or one whose simulator needs the pause before
  // the flash loader to tell the stages apart (no --container), keeps 100.
  uint32_t pausePercent = 20;
  // The answer windows: wide unless the run checks them (answer_windows.h).
  uint32_t identWindowPercent = test_support::kWideAnswerWindowPercent;
  uint32_t lineWindowPercent = test_support::kWideAnswerWindowPercent;
  // Runs the engine without its wrapper, to see the result code the library build's wrapper
  // does not pass on.
  bool engineOnly = false;
  // The run's first allocation of one of these sizes fails (0: none does).
  size_t failAllocationBytes[2] = {0, 0};
};

struct RunResult {
  int32_t outcome = -1;
  int32_t engineCode = -1;  // with engineOnly: E_Ok or the engine's result code
  std::string log;
  std::string simOut, simErr;
  nlohmann::json sim;  // the simulator's summary of the download (empty object: none)
  int simExit = -1;
  std::vector<NoticeRecorder::Box> boxes;
  size_t beeps = 0;
  std::string image;      // the simulator's flash image, binary
  std::string container;  // the container's text
  double seconds = 0;
  uint32_t dwProzent[3] = {0, 0, 0};
};

// One download: never run again, whatever its end.
RunResult RunWithSim(const RunOptions& o) {
  RunResult r;
  TempDir dir;
  const std::string port = dir.Path("port");
  r.container = ContainerText(o.parts);
  const std::string container = dir.Write("c.fwc", r.container);
  NoticeRecorder notices;
  ScaledPauses pauses(o.pausePercent);
  test_support::ScaledAnswerWindows windows(o.identWindowPercent, o.lineWindowPercent);

  std::vector<std::string> args = {"--once", "--json", "--image-out", dir.Path("image.bin"),
                                   "--erase-ms", "50"};
  // A container the target could not take to the end is refused by the simulator's check.
  if (o.checkContainer) args.insert(args.end(), {"--container", container});
  args = test_support::SimOptions(args, o.simArgs);
  SimProcess sim(kSim, port, args, dir.Path("sim.out"), dir.Path("sim.err"));

  EngineData data(dir, o.library, port, container);
  TDownloadData& d = *data;
  d.fAbbruch = o.abortBefore;
  {
    FrontEnd frontEnd(d, o.policy);
    const auto start = std::chrono::steady_clock::now();
    if (o.engineOnly) {
      try {
        TFirmwareDownloadQuelt(&d).Execute();
        r.engineCode = E_Ok;
      } catch (const E_FirmwareDownloadQuelt& e) {
        r.engineCode = e.nCode;
      }
      r.outcome = r.engineCode == E_Ok ? 0 : r.engineCode == E_Abbruch ? 1 : 2;
    } else {
      g_failAllocation[0] = o.failAllocationBytes[0];
      g_failAllocation[1] = o.failAllocationBytes[1];
      t_failAllocationArmed = o.failAllocationBytes[0] != 0;
      r.outcome = RunDownload(d);
      t_failAllocationArmed = false;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  r.dwProzent[0] = d.dwProzentPreLoader;
  r.dwProzent[1] = d.dwProzentFlashLoader;
  r.dwProzent[2] = d.dwProzentFirmware;
  EXPECT_FALSE(d.pDateiRead->IsOpen()) << "every stage closes the reader on its way out";
  d.pComDrv->Close();
  r.simExit = o.reachesTarget ? sim.Wait(20s) : sim.Terminate();
  data.Release();
  r.log = ReadFile(dir.Path("trace.log"));
  r.simOut = ReadFile(dir.Path("sim.out"));
  r.simErr = ReadFile(dir.Path("sim.err"));
  r.sim = test_support::LastSimSummary(r.simOut);
  r.image = ReadFile(dir.Path("image.bin"));
  r.boxes = notices.Boxes();
  r.beeps = notices.Beeps();
  return r;
}

// The trace's error lines, to say where a run failed an attempt.
std::string ErrorLines(const std::string& log) {
  std::string errors;
  size_t start = 0;
  for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = log.substr(start, end - start);
    if (line.find("ERROR!") != std::string::npos) errors += line + "\n";
  }
  return errors;
}

// Trace texts compared in order; an expected text ending in '*' matches by its beginning.
void ExpectTrace(const std::string& log, const std::string& fn, const std::vector<std::string>& want) {
  const std::vector<std::string> got = TraceTexts(log, fn);
  bool same = got.size() == want.size();
  for (size_t i = 0; same && i < got.size(); ++i) {
    const std::string& w = want[i];
    same = (!w.empty() && w.back() == '*') ? got[i].compare(0, w.size() - 1, w, 0, w.size() - 1) == 0
                                           : got[i] == w;
  }
  if (!same) {
    std::string g, e;
    for (const auto& s : got) g += "  " + s + "\n";
    for (const auto& s : want) e += "  " + s + "\n";
    ADD_FAILURE() << fn << " traced\n" << g << "expected\n" << e;
  }
}

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The traces of a line stage whose lines are all acknowledged at once with `ack`.
std::vector<std::string> AckedLines(const std::vector<std::string>& lines, const char* ack) {
  std::vector<std::string> t;
  for (const auto& l : lines) {
    t.push_back(l);
    t.push_back(std::string("Quittung ") + ack + " erhalten");
  }
  return t;
}

// The erase wait's trace; its time-out is the protocol's 15000 ms, 3000 ms at the 20 % that
// shortened runs take.
std::vector<std::string> EraseDone(const char* timeout = "3000") {
  return {"Flash: löschen abwarten...", std::string("Timeout-Zeit: ") + timeout + " ms",
          "Quittung 0x02 erhalten", "Flash: gelöscht nach *", "<-- Exit"};
}

// The firmware's bytes as the test containers carry them: one block from `base`, which every
// data record must continue exactly (extended linear address records included).
std::string FirmwareBytes(const ContainerParts& p, uint32_t base) {
  std::string bytes;
  uint32_t upper = 0;
  for (const auto& l : p.firmware) {
    if (l.size() < 11 || l[0] != ':') continue;
    const uint32_t n = std::stoul(l.substr(1, 2), nullptr, 16);
    const uint32_t offset = std::stoul(l.substr(3, 4), nullptr, 16);
    const uint32_t type = std::stoul(l.substr(7, 2), nullptr, 16);
    if (type == 4) upper = std::stoul(l.substr(9, 4), nullptr, 16) << 16;
    if (type != 0) continue;
    if (upper + offset != base + bytes.size())
      ADD_FAILURE() << l << " lies at 0x" << std::hex << upper + offset << ", not at 0x" << base + bytes.size()
                    << " where the block from 0x" << base << " goes on";
    for (uint32_t i = 0; i < n; ++i)
      bytes += static_cast<char>(std::stoul(l.substr(9 + 2 * i, 2), nullptr, 16));
  }
  return bytes;
}

class EngineDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kSim) GTEST_SKIP() << "vantrel-sim is not part of this build";
  }
};

TEST_F(EngineDownload, AWholeDownloadPutsTheFirmwareIntoTheTargetExactlyAsPrescribed) {
  RunOptions o;
  o.parts = SmallContainer(1024);
  o.pausePercent = 100;  // the run's length is checked against the protocol's pauses
  const RunResult r = RunWithSim(o);
  ASSERT_EQ(r.outcome, 0) << r.log << r.simErr;
  EXPECT_EQ(r.simExit, 0) << r.simErr;
  // The simulator compared every byte and line with what the container prescribes.
  EXPECT_EQ(r.sim.value("complete", false), true) << r.simOut;
  EXPECT_EQ(r.sim.value("clean", false), true) << r.simOut << r.simErr;
  EXPECT_EQ(r.image, FirmwareBytes(o.parts, 0x10000));
  EXPECT_EQ(r.dwProzent[0], 100u);
  EXPECT_EQ(r.dwProzent[1], 100u);
  EXPECT_EQ(r.dwProzent[2], 100u);

  ExpectTrace(r.log, kFnExecute, {"--> Entry", "<-- Exit"});
  ExpectTrace(r.log, kFnReset, {"--> Entry", "<-- Exit"});
  ExpectTrace(r.log, kFnCpu, {"--> Entry", "CPU-ID: Soll=0xC5 Ist=0xC5", "<-- Exit"});
  ExpectTrace(r.log, kFnPre, Cat(Cat({"--> Entry"}, o.parts.preLoader), {"<-- Exit"}));
  ExpectTrace(r.log, kFnFlash, Cat(Cat({"--> Entry"}, AckedLines(o.parts.flashLoader, "0x06")), EraseDone("15000")));
  ExpectTrace(r.log, kFnFirm, Cat(Cat({"--> Entry"}, AckedLines(o.parts.firmware, "0x02")), {"<-- Exit"}));
  ExpectTrace(r.log, kFnClock, {"--> Entry", "Quittung 0x06 erhalten", "<-- Exit"});
  ExpectTrace(r.log, kFnWrapper, {});

  // The steps in their order, each line with its source file.
  std::vector<std::string> order;
  size_t pos = 0;
  while ((pos = r.log.find("\tTFirmwareDownloadQuelt::", pos)) != std::string::npos) {
    const size_t end = r.log.find('\t', pos + 1);
    const std::string fn = r.log.substr(pos + 1, end - pos - 1);
    if (order.empty() || order.back() != fn) order.push_back(fn);
    const size_t lineStart = r.log.rfind('\n', pos) + 1;
    EXPECT_NE(r.log.substr(lineStart, pos - lineStart).find("FirmwareDownloadQuelt.cpp\t"), std::string::npos);
    pos = end;
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "TFirmwareDownloadQuelt::TFirmwareDownloadQuelt", kFnExecute, kFnReset, kFnCpu,
                       kFnPre, kFnFlash, kFnFirm, kFnClock, kFnExecute,
                       "TFirmwareDownloadQuelt::~TFirmwareDownloadQuelt"}));

  // Never shorter than the waits the protocol prescribes: 2 ms per pre-loader byte, 50 ms per
  // record and after its end, 500 ms before each line stage, the final 1000 ms and 10 x 100 ms.
  const double minimum = (24 * 2 + 3 * 50 + 500 + 500 + 1000 + 1000 + 50) / 1000.0;
  EXPECT_GE(r.seconds, minimum);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_EQ(r.beeps, 0u);
}

TEST_F(EngineDownload, ATargetOnARealLineSpeedAnswersLaterAndTheDownloadStillSucceeds) {
  RunOptions o;
  o.parts = SmallContainer(4096);
  o.simArgs = {"--wire-baud", "115200"};
  // The windows themselves are under test: a long line's answer on the wire must still come
  // inside the 100 ms the PC waits.
  o.lineWindowPercent = 100;
  const RunResult r = RunWithSim(o);
  ASSERT_EQ(r.outcome, 0) << r.simErr << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_EQ(r.sim.value("clean", false), true) << r.simOut << r.simErr;
  EXPECT_EQ(r.image, FirmwareBytes(o.parts, 0x10000));
  // Every line went once: a repeat would be an answer the PC missed, which the program
  // build's five attempts would otherwise hide behind a success.
  EXPECT_EQ(r.sim.value("repeats", -1), 0) << r.simOut;
  EXPECT_EQ(r.sim["flashloader"].value("repeats", -1), 0) << r.simOut;
  EXPECT_EQ(r.sim["firmware"].value("repeats", -1), 0) << r.simOut;
  EXPECT_EQ(r.log.find("ERROR!"), std::string::npos) << r.log;
  EXPECT_EQ(r.beeps, 0u);
}

TEST_F(EngineDownload, LinesThatAreNoRecordsToSendAreSkippedWithoutWaiting) {
  RunOptions o;
  // Start address records (type 05) among the records: the target never sees them, so nothing
  // waits for their acknowledgement. (A line that is no record is refused by the scan.)
  o.parts.flashLoader.insert(o.parts.flashLoader.begin() + 1, HexRecord(5, 0, {0, 0, 0x02, 0x00}));
  o.parts.firmware.insert(o.parts.firmware.begin() + 2, HexRecord(5, 0, {0, 0, 0x04, 0x00}));
  const RunResult r = RunWithSim(o);
  ASSERT_EQ(r.outcome, 0) << r.log << r.simErr;
  EXPECT_EQ(r.sim.value("clean", false), true) << r.simOut << r.simErr;
  EXPECT_EQ(r.image, FirmwareBytes(o.parts, 0x10000));
  EXPECT_EQ(r.beeps, 0u);
  const std::vector<std::string> flash = TraceTexts(r.log, kFnFlash);
  EXPECT_EQ(std::count(flash.begin(), flash.end(), o.parts.flashLoader[1]), 0);
}

// A port that went away: no result code of the engine, the wrapper's own trace and box.
constexpr int32_t kPortLost = -2;
const char kPortLostBox[] = "Die Verbindung zum Adapter ist abgebrochen \u2014 ist er noch eingesteckt?";

struct Fault {
  const char* name;
  bool library;
  std::vector<std::string> simArgs;
  int32_t outcome;           // of E_DownloadQuelt; 0 complete
  // The engine's result code: in the program build's wrapper trace (E_Ok: none), in the
  // library build from the engine run without its wrapper, which does not pass it on.
  int32_t code;
  const char* simStage;      // where the simulator saw the download end
  const char* step;          // the step whose trace is checked
  std::function<std::vector<std::string>(const ContainerParts&)> trace;
  size_t beeps;
  std::vector<std::string> boxes;  // texts
  std::function<void(RunOptions&)> setup = nullptr;  // changes to the container
};

// The lines of the firmware stage up to line `k` (from 1), acknowledged, then `k` failing with
// the answers `fails` (an empty one: none), each with its result's ERROR! line.
std::vector<std::string> FirmwareLineFails(const ContainerParts& p, size_t k, const std::vector<const char*>& fails) {
  auto t = Cat({"--> Entry"}, AckedLines(std::vector<std::string>(p.firmware.begin(), p.firmware.begin() + (k - 1)), "0x02"));
  for (const char* answer : fails) {
    if (*answer) {
      t = Cat(t, {p.firmware[k - 1], std::string("Quittung ") + answer + " erhalten",
                  std::string(answer) + " statt 0x02 erhalten!", "ERROR! E_FirmwareDownloadQuelt: E_Quittung"});
    } else {
      t = Cat(t, {p.firmware[k - 1], "ERROR! E_FirmwareDownloadQuelt: E_Timeout"});
    }
  }
  return t;
}

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = {
      {"no answer to the wake-up byte", false, {"--wakeup-answer", "none"}, 2, E_RxCpuId, "wake-up", kFnCpu,
       [](const ContainerParts&) { return std::vector<std::string>{"--> Entry"}; }, 0, {}},
      {"a wrong CPU", false, {"--cpu-id", "0xC6"}, 2, E_CpuId, "pre-loader", kFnCpu,
       [](const ContainerParts&) {
         return std::vector<std::string>{"--> Entry", "CPU-ID: Soll=0xC5 Ist=0xC6"};
       },
       0, {"Die CPU antwortet mit der falschen Kennung!\nist:0xC6  soll:0xC5"}},
      // The identification is compared as text: the target's answer is written in capitals.
      {"a CPU-ID in lower case in the container", false, {"--cpu-id", "0xC5"}, 2, E_CpuId, "pre-loader", kFnCpu,
       [](const ContainerParts&) {
         return std::vector<std::string>{"--> Entry", "CPU-ID: Soll=0xc5 Ist=0xC5"};
       },
       0, {"Die CPU antwortet mit der falschen Kennung!\nist:0xC5  soll:0xc5"},
       [](RunOptions& o) { o.parts.header[2] = "#CPU-ID=0xc5"; }},
      // The line is cut while the pre-loader's raw bytes go out: the port has gone, which ends
      // the run at once with its own reason.
      {"a pre-loader byte that cannot be sent", false, {"--cut-after", "9"}, 2, kPortLost, "pre-loader", kFnPre,
       [](const ContainerParts& p) { return std::vector<std::string>{"--> Entry", p.preLoader[0], p.preLoader[1]}; },
       0, {kPortLostBox},
       [](RunOptions& o) {
         // Enough bytes behind the cut that the PC is still sending when the line goes.
         o.parts.preLoader = DataRecords(0x0100, PatternBytes(240, 1), 240);
         o.parts.preLoader.push_back(EofRecord());
       }},
      {"a dropped acknowledgement, then the same line again", false,
       {"--line-fault", "flash:2:none:1"}, 0, E_Ok, "clock", kFnFlash,
       [](const ContainerParts& p) {
         auto t = Cat({"--> Entry"}, AckedLines({p.flashLoader[0]}, "0x06"));
         t = Cat(t, {p.flashLoader[1], "ERROR! E_FirmwareDownloadQuelt E_Timeout"});
         // The one 0x06 pays the first attempt (the target may have taken either); the second
         // attempt's answer is awaited before another line may go, then taken as lost.
         t = Cat(t, {p.flashLoader[1], "Keine weitere Quittung: die ausstehende Antwort gilt als verloren"});
         t = Cat(t, AckedLines(std::vector<std::string>(p.flashLoader.begin() + 2, p.flashLoader.end()), "0x06"));
         return Cat(t, EraseDone());
       },
       1, {}},
      {"0x07 is taken for 0x06 in the flash-loader stage", false, {"--line-fault", "flash:1:0x07"}, 0, E_Ok,
       "clock", kFnFlash,
       [](const ContainerParts& p) {
         auto t = Cat({"--> Entry"}, AckedLines({p.flashLoader[0]}, "0x07"));
         t = Cat(t, AckedLines(std::vector<std::string>(p.flashLoader.begin() + 1, p.flashLoader.end()), "0x06"));
         return Cat(t, EraseDone());
       },
       0, {}},
      {"five wrong acknowledgements of a firmware line", false, {"--line-fault", "firmware:3:0x15"}, 2,
       E_Quittung, "firmware", kFnFirm,
       [](const ContainerParts& p) { return FirmwareLineFails(p, 3, {"0x15", "0x15", "0x15", "0x15", "0x15"}); },
       5, {}},
      {"five time-outs of a firmware line", false, {"--line-fault", "firmware:3:none"}, 2, E_Timeout,
       "firmware", kFnFirm, [](const ContainerParts& p) { return FirmwareLineFails(p, 3, {"", "", "", "", ""}); },
       5, {}},
      // Four wrong answers, then none: the last attempt's result is the one reported.
      {"mixed failures of a firmware line report the last", false,
       {"--line-fault", "firmware:3:0x15:4", "--line-fault", "firmware:3:none"}, 2, E_Timeout, "firmware", kFnFirm,
       [](const ContainerParts& p) { return FirmwareLineFails(p, 3, {"0x15", "0x15", "0x15", "0x15", ""}); },
       5, {}},
      // The line and its CR LF are put together for sending: 521 characters and 2. The
      // string grows to 524 bytes at once or, as a copy of the line, to twice its room
      // (1043 bytes); no other allocation of the run has those sizes. That allocation
      // fails in the first attempt, by a failure that is no result code; the next attempt
      // goes through.
      {"an attempt that fails by no result code is tried again", false, {}, 0, E_Ok, "clock", kFnFirm,
       [](const ContainerParts& p) {
         auto t = Cat({"--> Entry"}, AckedLines({p.firmware[0]}, "0x02"));
         t = Cat(t, {p.firmware[1], "ERROR! unbekannt"});
         t = Cat(t, AckedLines(std::vector<std::string>(p.firmware.begin() + 1, p.firmware.end()), "0x02"));
         return Cat(t, {"<-- Exit"});
       },
       1, {},
       [](RunOptions& o) {
         o.parts.firmware = DataRecords(0x10000, PatternBytes(255 + 16, 3), 255);
         o.parts.firmware.push_back(EofRecord());
         const size_t n = o.parts.firmware[1].size();
         o.failAllocationBytes[0] = n + 2 + 1;
         o.failAllocationBytes[1] = 2 * n + 1;
       }},
      {"the library build refuses 0x06 in the firmware stage at once", true,
       {"--line-fault", "firmware:1:0x06"}, 2, E_Quittung, "firmware", kFnFirm,
       [](const ContainerParts&) { return std::vector<std::string>{}; }, 0, {}},
      {"the erase reported with 0xF8 in the program build", false, {"--erase-answer", "0xF8"}, 0, E_Ok,
       "clock", kFnFlash,
       [](const ContainerParts& p) {
         return Cat(Cat({"--> Entry"}, AckedLines(p.flashLoader, "0x06")),
                    {"Flash: löschen abwarten...", "Timeout-Zeit: 3000 ms", "Quittung 0xF8 erhalten",
                     "Flash: gelöscht nach *", "<-- Exit"});
       },
       0, {}},
      {"the erase reported with 0xF8 in the library build", true, {"--erase-answer", "0xF8"}, 2,
       E_FlashClearQuittung, "firmware", kFnFlash, [](const ContainerParts&) { return std::vector<std::string>{}; },
       0, {}},
      {"a wrong byte in the erase wait", false, {"--erase-answer", "0x15"}, 2, E_FlashClearQuittung, "firmware",
       kFnFlash,
       [](const ContainerParts& p) {
         return Cat(Cat({"--> Entry"}, AckedLines(p.flashLoader, "0x06")),
                    {"Flash: löschen abwarten...", "Timeout-Zeit: 3000 ms", "Quittung 0x15 erhalten",
                     "0x15 statt Quittung 0x02 (Flash gelöscht) erhalten"});
       },
       0, {}},
      // The simulator waits for the firmware once it has begun the erase, reported or not.
      {"the erase never reported", false, {"--erase-answer", "none"}, 2, E_FlashClearTimeout, "firmware", kFnFlash,
       [](const ContainerParts& p) {
         return Cat(Cat({"--> Entry"}, AckedLines(p.flashLoader, "0x06")),
                    {"Flash: löschen abwarten...", "Timeout-Zeit: 3000 ms",
                     "ERROR! Timeout bei Flash-löschen"});
       },
       0, {}},
      {"the clock line answered with 0x02", false, {"--clock-answer", "0x02"}, 2, E_Quittung, "clock", kFnClock,
       [](const ContainerParts&) {
         return std::vector<std::string>{"--> Entry", "Quittung 0x02 erhalten"};
       },
       0, {}},
      {"the clock line not answered", false, {"--clock-answer", "none"}, 2, E_Timeout, "clock", kFnClock,
       [](const ContainerParts&) { return std::vector<std::string>{"--> Entry"}; }, 0, {}},
      // No attempts and no beeps once the port has gone, in the library build too.
      {"the line pulled in the middle of the firmware", true, {"--cut-after", "600"}, 2, kPortLost, "firmware",
       kFnFirm, [](const ContainerParts&) { return std::vector<std::string>{}; }, 0, {kPortLostBox}},
  };
  return faults;
}

class EngineFaults : public EngineDownload, public ::testing::WithParamInterface<size_t> {};

TEST_P(EngineFaults, EndWithTheirResultTraceAndOutcome) {
  const Fault& f = Faults()[GetParam()];
  SCOPED_TRACE(f.name);
  RunOptions o;
  o.library = f.library;
  o.engineOnly = f.library && f.code != kPortLost;
  o.simArgs = f.simArgs;
  if (f.setup) f.setup(o);
  const RunResult r = RunWithSim(o);
  EXPECT_EQ(r.outcome, f.outcome) << r.log << r.simErr;
  EXPECT_NE(r.simExit, -1) << "the simulator hung";
  // Where the run stopped, as the target saw it.
  EXPECT_EQ(r.sim.value("stage", std::string("(no summary)")), f.simStage) << r.simOut << r.simErr;
  if (f.library) {
    if (o.engineOnly) {
      EXPECT_EQ(r.engineCode, f.code) << ErrorName(r.engineCode);
    }
    EXPECT_EQ(r.log.find('\t'), std::string::npos) << "the library build traces nothing";
  } else {
    ExpectTrace(r.log, f.step, f.trace(o.parts));
    ExpectTrace(r.log, kFnWrapper,
                f.code == kPortLost ? std::vector<std::string>{"ERROR! E_ComLost: *"}
                : f.code != E_Ok    ? std::vector<std::string>{"ERROR! E_FirmwareDownloadQuelt: " + ErrorName(f.code)}
                                    : std::vector<std::string>{});
  }
  // One beep per failed attempt, in any stage: the errors of the trace say which.
  EXPECT_EQ(r.beeps, f.beeps) << ErrorLines(r.log);
  ASSERT_EQ(r.boxes.size(), f.boxes.size());
  for (size_t i = 0; i < f.boxes.size(); ++i) {
    EXPECT_EQ(r.boxes[i].text, f.boxes[i]);
    EXPECT_EQ(r.boxes[i].caption, "Fehler!");
  }
  if (f.outcome == 0) {
    EXPECT_EQ(r.image, FirmwareBytes(o.parts, 0x10000));
  }
}

INSTANTIATE_TEST_SUITE_P(Target, EngineFaults, ::testing::Range<size_t>(0, Faults().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (const char* p = Faults()[info.param].name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// A container without one of its sections: the pre-loader's absence is a result code with a
// box; a missing line section is found at its first line and fails the step with E_Error,
// which the wrapper's ERROR! line names. Nothing of the missing stage reaches the target.
struct MissingSection {
  const char* name;
  bool ContainerParts::*present;
  const char* step;
  std::vector<std::string> wrapperTrace;
  std::vector<std::string> boxes;
  const char* simStage;
  const char* simCount;  // the simulator's count of that stage's bytes or lines: none
};

class EngineMissingSection : public EngineDownload, public ::testing::WithParamInterface<MissingSection> {};

TEST_P(EngineMissingSection, FailsBeforeTheStageSendsAnything) {
  const MissingSection& c = GetParam();
  RunOptions o;
  o.parts.*c.present = false;
  o.checkContainer = false;  // the simulator would refuse such a container
  o.pausePercent = 100;      // without the container it tells the pre-loader's end by the pause
  const RunResult r = RunWithSim(o);
  EXPECT_EQ(r.outcome, 2);
  ExpectTrace(r.log, c.step, {"--> Entry"});
  ExpectTrace(r.log, kFnWrapper, c.wrapperTrace);
  ASSERT_EQ(r.boxes.size(), c.boxes.size());
  for (size_t i = 0; i < c.boxes.size(); ++i) {
    EXPECT_EQ(r.boxes[i].text, c.boxes[i]);
    EXPECT_EQ(r.boxes[i].caption, "Fehler!");
  }
  EXPECT_EQ(r.sim.value("stage", std::string("(no summary)")), c.simStage) << r.simOut;
  const std::string count = std::string(c.simCount) == "preloader" ? "bytes" : "lines";
  EXPECT_EQ(r.sim[c.simCount][count], 0) << r.simOut;
}

INSTANTIATE_TEST_SUITE_P(
    Container, EngineMissingSection,
    ::testing::Values(
        MissingSection{"PreLoader", &ContainerParts::hasPreLoader, kFnPre,
                       {"ERROR! E_FirmwareDownloadQuelt: E_PreLoader"},
                       {"keine Preloader-Daten im der fwc-Datei!"}, "pre-loader", "preloader"},
        // Without the container the simulator takes the pre-loader to last until the first line.
        MissingSection{"FlashLoader", &ContainerParts::hasFlashLoader, kFnFlash,
                       {"ERROR! E_FirmwareDownloadQuelt: E_Error"}, {}, "pre-loader", "flashloader"},
        MissingSection{"Firmware", &ContainerParts::hasFirmware, kFnFirm,
                       {"ERROR! E_FirmwareDownloadQuelt: E_Error"}, {}, "firmware", "firmware"}),
    [](const ::testing::TestParamInfo<MissingSection>& info) { return std::string(info.param.name); });

// The erase time-out itself, waited out: 15000 ms in the program build, 20000 ms in the
// library build. The run lasts at least the time-out and the pause before the flash loader.
struct EraseTimeout {
  const char* name;
  bool library;
  uint32_t ms;
};

class EngineEraseTimeout : public EngineDownload, public ::testing::WithParamInterface<EraseTimeout> {};

TEST_P(EngineEraseTimeout, IsWaitedOutInFullAndEndsTheRun) {
  const EraseTimeout& c = GetParam();
  RunOptions o;
  o.library = c.library;
  o.engineOnly = true;
  o.pausePercent = 100;
  o.simArgs = {"--erase-answer", "none"};
  const RunResult r = RunWithSim(o);
  EXPECT_EQ(r.engineCode, E_FlashClearTimeout) << ErrorName(r.engineCode) << r.log;
  EXPECT_EQ(r.sim.value("stage", std::string("(no summary)")), "firmware") << r.simOut;
  EXPECT_TRUE(r.sim["erase"]["answer"].is_null()) << r.simOut;
  EXPECT_GE(r.seconds * 1000.0, c.ms + 500.0);
  if (!c.library) {
    const std::vector<std::string> flash = TraceTexts(r.log, kFnFlash);
    EXPECT_NE(std::find(flash.begin(), flash.end(), "Timeout-Zeit: " + std::to_string(c.ms) + " ms"), flash.end());
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, EngineEraseTimeout,
                         ::testing::Values(EraseTimeout{"Program", false, 15000}, EraseTimeout{"Library", true, 20000}),
                         [](const ::testing::TestParamInfo<EraseTimeout>& info) { return std::string(info.param.name); });

// Sets the abort flag once `when` holds, and clears the repaint request unless `hold` says
// the window is not getting round to it.
FrontEnd::Policy AbortWhen(std::function<bool(TDownloadData&)> when,
                           std::function<bool(TDownloadData&)> hold = nullptr) {
  return [when, hold](TDownloadData& d) {
    if (when(d)) d.fAbbruch = true;
    return !(hold && hold(d));
  };
}

struct AbortCase {
  const char* name;
  bool before;
  std::function<FrontEnd::Policy(const ContainerParts&)> policy;
  std::vector<std::string> simArgs;
  const char* step;
  // The step's trace texts, for the parts of the container.
  std::function<void(const std::vector<std::string>&, const ContainerParts&)> check;
  bool wrapperLine;  // the wrapper's ERROR! line with E_Abbruch
};

// A stage stopped before one of its lines: it entered, sent some lines, never returned.
void StoppedBeforeALine(const std::vector<std::string>& t, const std::vector<std::string>& lines) {
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.front(), "--> Entry");
  EXPECT_EQ(std::count(t.begin(), t.end(), "<-- Exit"), 0);
  EXPECT_EQ(std::count(t.begin(), t.end(), lines.back()), 0) << "the stage ran to its end";
}

// Lines 1..n of a stage acknowledged 40 ms late, well inside the acknowledgement window: the
// stage is held at each line long enough for the front end to set the abort before the next.
std::vector<std::string> LateLines(const char* stage, int n) {
  std::vector<std::string> args;
  for (int k = 1; k <= n; ++k) args.insert(args.end(), {"--line-fault", std::string(stage) + ":" + std::to_string(k) + ":late=40"});
  return args;
}

const std::vector<AbortCase>& AbortCases() {
  static const std::vector<AbortCase> cases = {
      // The reset looks at the abort too: the identification is never begun.
      {"already set when the reset starts", true,
       [](const ContainerParts&) { return FrontEnd::Policy(); }, {}, kFnCpu,
       [](const std::vector<std::string>& t, const ContainerParts&) { EXPECT_TRUE(t.empty()); },
       true},
      {"before a pre-loader line", false,
       [](const ContainerParts&) {
         return AbortWhen([](TDownloadData& d) { return d.dwProzentPreLoader > 0; });
       },
       {}, kFnPre,
       [](const std::vector<std::string>& t, const ContainerParts& p) { StoppedBeforeALine(t, p.preLoader); },
       true},
      {"before a flash-loader line", false,
       [](const ContainerParts&) {
         return AbortWhen([](TDownloadData& d) { return d.dwProzentFlashLoader > 0; });
       },
       LateLines("flash", 5), kFnFlash,
       [](const std::vector<std::string>& t, const ContainerParts& p) {
         StoppedBeforeALine(t, p.flashLoader);
       },
       true},
      {"before a firmware line", false,
       [](const ContainerParts&) {
         return AbortWhen([](TDownloadData& d) { return d.dwProzentFirmware > 0; });
       },
       LateLines("firmware", 10), kFnFirm,
       [](const std::vector<std::string>& t, const ContainerParts& p) { StoppedBeforeALine(t, p.firmware); },
       true},
      {"while the progress hand-over waits for the window", false,
       [](const ContainerParts&) {
         auto shown = [](TDownloadData& d) { return d.dwProzentPreLoader == 100; };
         return AbortWhen(shown, shown);
       },
       {}, kFnPre,
       [](const std::vector<std::string>& t, const ContainerParts& p) {
         EXPECT_EQ(t, Cat({"--> Entry"}, p.preLoader));
       },
       true},
      // Set in the stage's last hand-over: the erase wait looks at it and ends at once.
      {"during the erase wait, which it ends at once", false,
       [](const ContainerParts& p) {
         // The end-of-file record is the last line the stage reads before the erase wait.
         const uint32_t lines = static_cast<uint32_t>(p.flashLoader.size() + 1);
         const uint32_t atEof = static_cast<uint32_t>((lines - 1) * 100.0 / lines);
         return AbortWhen([atEof](TDownloadData& d) { return d.dwProzentFlashLoader == atEof; });
       },
       {"--erase-ms", "400"}, kFnFlash,
       [](const std::vector<std::string>& t, const ContainerParts& p) {
         ASSERT_EQ(t.size(), 2 * p.flashLoader.size() + 3) << t.back();
         EXPECT_EQ(t[t.size() - 2], "Flash: löschen abwarten...");
         EXPECT_EQ(t.back().rfind("Timeout-Zeit: ", 0), 0u) << t.back();
       },
       true},
      {"late, in the final second after a complete download", false,
       [](const ContainerParts&) {
         auto seen = std::make_shared<std::chrono::steady_clock::time_point>();
         return AbortWhen([seen](TDownloadData& d) {
           // Some time after the firmware's last hand-over has been shown.
           if (d.dwProzentFirmware != 100) return false;
           const auto now = std::chrono::steady_clock::now();
           if (*seen == std::chrono::steady_clock::time_point()) *seen = now;
           return now - *seen > 300ms;
         });
       },
       {}, kFnExecute,
       [](const std::vector<std::string>& t, const ContainerParts&) {
         EXPECT_EQ(t, (std::vector<std::string>{"--> Entry", "<-- Exit"}));
       },
       false},
  };
  return cases;
}

class EngineAborts : public EngineDownload, public ::testing::WithParamInterface<size_t> {};

TEST_P(EngineAborts, EndAsAbortedAtTheNextPollingPoint) {
  const AbortCase& c = AbortCases()[GetParam()];
  SCOPED_TRACE(c.name);
  RunOptions o;
  o.abortBefore = c.before;
  o.reachesTarget = !c.before;
  o.policy = c.policy(o.parts);
  o.simArgs = c.simArgs;
  // The late abort is timed against the final hold and the late-abort watch at their length.
  if (!c.wrapperLine) o.pausePercent = 100;
  const RunResult r = RunWithSim(o);
  EXPECT_EQ(r.outcome, 1) << r.log;
  c.check(TraceTexts(r.log, c.step), o.parts);
  ExpectTrace(r.log, kFnWrapper,
              c.wrapperLine ? std::vector<std::string>{"ERROR! E_FirmwareDownloadQuelt: E_Abbruch"}
                            : std::vector<std::string>{});
  if (c.before) {
    // Nothing but the reset reached the target: not even the wake-up byte.
    EXPECT_TRUE(test_support::SimSummaries(r.simOut).empty()) << r.simOut;
  }
  if (!c.wrapperLine) {
    EXPECT_EQ(r.sim.value("complete", false), true) << r.simOut;
  }
}

INSTANTIATE_TEST_SUITE_P(Abort, EngineAborts, ::testing::Range<size_t>(0, AbortCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (const char* p = AbortCases()[info.param].name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
