// Whole downloads through a pseudo-terminal against the simulated target: the image that
// arrives, the wire stream the container prescribes, the trace, and every way a download
// ends (faults of the target, the pulled line, aborts at each point where they are noticed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "protocol/ResultCodes.h"
#include "settings/Profile.h"
#include "support/engine_container.h"
#include "support/engine_sim_run.h"
#include "support/notice_recorder.h"

using namespace engine_test;
using namespace std::chrono_literals;

namespace {

#ifdef VANTREL_SIM_PATH
const char* const kSim = VANTREL_SIM_PATH;
#else
const char* const kSim = nullptr;
#endif

const std::string kExeName = TDateiName(ExecutablePath()).GetName();
// The reset is shortened through the settings: no RTS phase, only the DTR calibration.
const char kShortReset[] = "dwTimeRtsH0=0\ndwTimeRtsL=0\ndwTimeRtsH1=0\ndwDtrFrequenz=1000\n";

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
};

struct RunResult {
  int32_t outcome = -1;
  std::string log;
  std::string simOut, simErr;
  int simExit = -1;
  std::vector<NoticeRecorder::Box> boxes;
  size_t beeps = 0;
  std::string image;      // the simulator's flash image, binary
  std::string container;  // the container's text
  double seconds = 0;
  uint32_t dwProzent[3] = {0, 0, 0};
};

RunResult RunWithSim(const RunOptions& o) {
  RunResult r;
  TempDir dir;
  const std::string port = dir.Path("port");
  r.container = ContainerText(o.parts);
  const std::string container = dir.Write("c.fwc", r.container);
  NoticeRecorder notices;

  std::vector<std::string> args = {"--once", "--json", "--image-out", dir.Path("image.bin"),
                                   "--erase-ms", "50"};
  // A container the target could not take to the end is refused by the simulator's check.
  if (o.checkContainer) args.insert(args.end(), {"--container", container});
  args.insert(args.end(), o.simArgs.begin(), o.simArgs.end());
  SimProcess sim(kSim, port, args, dir.Path("sim.out"), dir.Path("sim.err"));

  std::unique_ptr<TDownloadData> data;
  if (o.library) {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    TProfile profile = TProfile::SystemWide(kExeName);
    profile.PutString("dwTimeRtsH0", "0");
    profile.PutString("dwTimeRtsL", "0");
    profile.PutString("dwTimeRtsH1", "0");
    data = std::make_unique<TDownloadData>(dir.Path("trace.log"), container);
  } else {
    const std::string ini = dir.Write("v.ini", "[" + kExeName + "]\n" + kShortReset);
    data = std::make_unique<TDownloadData>(ProgramSetup{ini, dir.Path("trace.log")});
  }
  TDownloadData& d = *data;
  d.pComDrv->sDevice = port;
  d.pComDrv->dwBaud = 115200;
  d.pComDrv->Open();
  ScanInto(d, container);
  d.fAbbruch = o.abortBefore;
  {
    FrontEnd frontEnd(d, o.policy);
    const auto start = std::chrono::steady_clock::now();
    r.outcome = RunDownload(d);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  r.dwProzent[0] = d.dwProzentPreLoader;
  r.dwProzent[1] = d.dwProzentFlashLoader;
  r.dwProzent[2] = d.dwProzentFirmware;
  EXPECT_FALSE(d.pDateiRead->IsOpen()) << "every stage closes the reader on its way out";
  d.pComDrv->Close();
  r.simExit = o.reachesTarget ? sim.Wait(20s) : sim.Terminate();
  data.reset();
  r.log = ReadFile(dir.Path("trace.log"));
  r.simOut = ReadFile(dir.Path("sim.out"));
  r.simErr = ReadFile(dir.Path("sim.err"));
  r.image = ReadFile(dir.Path("image.bin"));
  r.boxes = notices.Boxes();
  r.beeps = notices.Beeps();
  if (o.library) ::unsetenv("XDG_CONFIG_HOME");
  return r;
}

// A value of the simulator's JSON summary, as written (numbers and true/false bare).
std::string Json(const std::string& out, const std::string& key) {
  const size_t at = out.find("\"" + key + "\":");
  if (at == std::string::npos) return "(missing)";
  size_t v = at + key.size() + 3;
  while (v < out.size() && out[v] == ' ') ++v;
  size_t e = v;
  if (out[v] == '"') e = out.find('"', v + 1) + 1;
  else
    while (e < out.size() && out[e] != ',' && out[e] != '}' && out[e] != ']') ++e;
  return out.substr(v, e - v);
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

std::vector<std::string> EraseDone(const char* timeout = "15000") {
  return {"Flash: löschen abwarten...", std::string("Timeout-Zeit: ") + timeout + " ms",
          "Quittung 0x02 erhalten", "Flash: gelöscht nach *", "<-- Exit"};
}

std::string FirmwareBytes(const ContainerParts& p, uint32_t base) {
  // The test containers carry their firmware as one block from `base`.
  std::string bytes;
  for (const auto& l : p.firmware) {
    if (l.size() < 11 || l.substr(7, 2) != "00") continue;
    const uint32_t n = std::stoul(l.substr(1, 2), nullptr, 16);
    (void)base;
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
  const RunResult r = RunWithSim(o);
  ASSERT_EQ(r.outcome, 0) << r.log << r.simErr;
  EXPECT_EQ(r.simExit, 0) << r.simErr;
  // The simulator compared every byte and line with what the container prescribes.
  EXPECT_EQ(Json(r.simOut, "complete"), "true") << r.simOut;
  EXPECT_EQ(Json(r.simOut, "clean"), "true") << r.simOut << r.simErr;
  EXPECT_EQ(r.image, FirmwareBytes(o.parts, 0x10000));
  EXPECT_EQ(r.dwProzent[0], 100u);
  EXPECT_EQ(r.dwProzent[1], 100u);
  EXPECT_EQ(r.dwProzent[2], 100u);

  ExpectTrace(r.log, kFnExecute, {"--> Entry", "<-- Exit"});
  ExpectTrace(r.log, kFnReset, {"--> Entry", "<-- Exit"});
  ExpectTrace(r.log, kFnCpu, {"--> Entry", "CPU-ID: Soll=0xC5 Ist=0xC5", "<-- Exit"});
  ExpectTrace(r.log, kFnPre, Cat(Cat({"--> Entry"}, o.parts.preLoader), {"<-- Exit"}));
  ExpectTrace(r.log, kFnFlash, Cat(Cat({"--> Entry"}, AckedLines(o.parts.flashLoader, "0x06")), EraseDone()));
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
  const RunResult r = RunWithSim(o);
  ASSERT_EQ(r.outcome, 0) << r.simErr << r.log.substr(r.log.size() > 4000 ? r.log.size() - 4000 : 0);
  EXPECT_EQ(Json(r.simOut, "clean"), "true") << r.simOut << r.simErr;
  EXPECT_EQ(r.image, FirmwareBytes(o.parts, 0x10000));
}

TEST_F(EngineDownload, LinesThatAreNoRecordsToSendAreSkippedWithoutWaiting) {
  RunOptions o;
  // A start address record (type 05) and a free text line among the records: the target
  // never sees them, so nothing waits for their acknowledgement.
  o.parts.flashLoader.insert(o.parts.flashLoader.begin() + 1, HexRecord(5, 0, {0, 0, 0x02, 0x00}));
  o.parts.firmware.insert(o.parts.firmware.begin() + 2, "Kommentar");
  const RunResult r = RunWithSim(o);
  ASSERT_EQ(r.outcome, 0) << r.log << r.simErr;
  EXPECT_EQ(Json(r.simOut, "clean"), "true") << r.simOut << r.simErr;
  EXPECT_EQ(r.image, FirmwareBytes(o.parts, 0x10000));
  EXPECT_EQ(r.beeps, 0u);
  const std::vector<std::string> flash = TraceTexts(r.log, kFnFlash);
  EXPECT_EQ(std::count(flash.begin(), flash.end(), o.parts.flashLoader[1]), 0);
}

struct Fault {
  const char* name;
  bool library;
  std::vector<std::string> simArgs;
  int32_t outcome;           // of E_DownloadQuelt; 0 complete
  const char* resultName;    // in the wrapper's ERROR! line; nullptr for none
  const char* step;          // the step whose trace is checked
  std::function<std::vector<std::string>(const ContainerParts&)> trace;
  size_t beeps;
  std::vector<std::string> boxes;  // texts
};

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = {
      {"no answer to the wake-up byte", false, {"--wakeup-answer", "none"}, 2, "E_RxCpuId", kFnCpu,
       [](const ContainerParts&) { return std::vector<std::string>{"--> Entry"}; }, 0, {}},
      {"a wrong CPU", false, {"--cpu-id", "0xC6"}, 2, "E_CpuId", kFnCpu,
       [](const ContainerParts&) {
         return std::vector<std::string>{"--> Entry", "CPU-ID: Soll=0xC5 Ist=0xC6"};
       },
       0, {"Die CPU antwortet mit der falschen Kennung!\nist:0xC6  soll:0xC5"}},
      {"a dropped acknowledgement, then the same line again", false,
       {"--line-fault", "flash:2:none:1"}, 0, nullptr, kFnFlash,
       [](const ContainerParts& p) {
         auto t = Cat({"--> Entry"}, AckedLines({p.flashLoader[0]}, "0x06"));
         t = Cat(t, {p.flashLoader[1], "ERROR! E_FirmwareDownloadQuelt E_Timeout"});
         t = Cat(t, AckedLines(std::vector<std::string>(p.flashLoader.begin() + 1, p.flashLoader.end()), "0x06"));
         return Cat(t, EraseDone());
       },
       1, {}},
      {"0x07 is taken for 0x06 in the flash-loader stage", false, {"--line-fault", "flash:1:0x07"}, 0,
       nullptr, kFnFlash,
       [](const ContainerParts& p) {
         auto t = Cat({"--> Entry"}, AckedLines({p.flashLoader[0]}, "0x07"));
         t = Cat(t, AckedLines(std::vector<std::string>(p.flashLoader.begin() + 1, p.flashLoader.end()), "0x06"));
         return Cat(t, EraseDone());
       },
       0, {}},
      {"five wrong acknowledgements of a firmware line", false, {"--line-fault", "firmware:3:0x15"}, 2,
       "E_Quittung", kFnFirm,
       [](const ContainerParts& p) {
         auto t = Cat({"--> Entry"}, AckedLines({p.firmware[0], p.firmware[1]}, "0x02"));
         for (int i = 0; i < 5; ++i)
           t = Cat(t, {p.firmware[2], "Quittung 0x15 erhalten", "0x15 statt 0x02 erhalten!",
                       "ERROR! E_FirmwareDownloadQuelt: E_Quittung"});
         return t;
       },
       5, {}},
      {"the library build refuses 0x06 in the firmware stage at once", true,
       {"--line-fault", "firmware:1:0x06"}, 2, nullptr, kFnFirm,
       [](const ContainerParts&) { return std::vector<std::string>{}; }, 0, {}},
      {"the erase reported with 0xF8 in the program build", false, {"--erase-answer", "0xF8"}, 0,
       nullptr, kFnFlash,
       [](const ContainerParts& p) {
         return Cat(Cat({"--> Entry"}, AckedLines(p.flashLoader, "0x06")),
                    {"Flash: löschen abwarten...", "Timeout-Zeit: 15000 ms", "Quittung 0xF8 erhalten",
                     "Flash: gelöscht nach *", "<-- Exit"});
       },
       0, {}},
      {"the erase reported with 0xF8 in the library build", true, {"--erase-answer", "0xF8"}, 2,
       nullptr, kFnFlash, [](const ContainerParts&) { return std::vector<std::string>{}; }, 0, {}},
      {"a wrong byte in the erase wait", false, {"--erase-answer", "0x15"}, 2, "E_FlashClearQuittung",
       kFnFlash,
       [](const ContainerParts& p) {
         return Cat(Cat({"--> Entry"}, AckedLines(p.flashLoader, "0x06")),
                    {"Flash: löschen abwarten...", "Timeout-Zeit: 15000 ms", "Quittung 0x15 erhalten",
                     "0x15 statt Quittung 0x02 (Flash gelöscht) erhalten"});
       },
       0, {}},
      {"the erase never reported", false, {"--erase-answer", "none"}, 2, "E_FlashClearTimeout", kFnFlash,
       [](const ContainerParts& p) {
         return Cat(Cat({"--> Entry"}, AckedLines(p.flashLoader, "0x06")),
                    {"Flash: löschen abwarten...", "Timeout-Zeit: 15000 ms",
                     "ERROR! Timeout bei Flash-löschen"});
       },
       0, {}},
      {"the clock line answered with 0x02", false, {"--clock-answer", "0x02"}, 2, "E_Quittung", kFnClock,
       [](const ContainerParts&) {
         return std::vector<std::string>{"--> Entry", "Quittung 0x02 erhalten"};
       },
       0, {}},
      {"the clock line not answered", false, {"--clock-answer", "none"}, 2, "E_Timeout", kFnClock,
       [](const ContainerParts&) { return std::vector<std::string>{"--> Entry"}; }, 0, {}},
      {"the line pulled in the middle of the firmware", true, {"--cut-after", "600"}, 2, nullptr,
       kFnFirm, [](const ContainerParts&) { return std::vector<std::string>{}; }, 0, {}},
  };
  return faults;
}

class EngineFaults : public EngineDownload, public ::testing::WithParamInterface<size_t> {};

TEST_P(EngineFaults, EndWithTheirResultTraceAndOutcome) {
  const Fault& f = Faults()[GetParam()];
  SCOPED_TRACE(f.name);
  RunOptions o;
  o.library = f.library;
  o.simArgs = f.simArgs;
  const RunResult r = RunWithSim(o);
  EXPECT_EQ(r.outcome, f.outcome) << r.log << r.simErr;
  EXPECT_NE(r.simExit, -1) << "the simulator hung";
  if (f.library) {
    EXPECT_EQ(r.log.find('\t'), std::string::npos) << "the library build traces nothing";
  } else {
    ExpectTrace(r.log, f.step, f.trace(o.parts));
    ExpectTrace(r.log, kFnWrapper,
                f.resultName ? std::vector<std::string>{std::string("ERROR! E_FirmwareDownloadQuelt: ") +
                                                        f.resultName}
                             : std::vector<std::string>{});
  }
  EXPECT_EQ(r.beeps, f.beeps);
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

TEST_F(EngineDownload, AContainerWithoutPreLoaderIsRefusedBeforeAnythingIsSent) {
  RunOptions o;
  o.parts.hasPreLoader = false;
  o.checkContainer = false;
  const RunResult r = RunWithSim(o);
  EXPECT_EQ(r.outcome, 2);
  ExpectTrace(r.log, kFnPre, {"--> Entry"});
  ExpectTrace(r.log, kFnWrapper, {"ERROR! E_FirmwareDownloadQuelt: E_PreLoader"});
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0].text, "keine Preloader-Daten im der fwc-Datei!");
  EXPECT_EQ(r.boxes[0].caption, "Fehler!");
  EXPECT_NE(r.simOut.find("\"preloader\":{\"bytes\":0,"), std::string::npos) << r.simOut;
}

TEST_F(EngineDownload, AContainerWithoutFirmwareFailsBeforeTheFirstFirmwareLine) {
  RunOptions o;
  o.parts.hasFirmware = false;
  o.checkContainer = false;
  const RunResult r = RunWithSim(o);
  EXPECT_EQ(r.outcome, 2);
  // Not a result code: the wrapper writes no ERROR! line for it.
  ExpectTrace(r.log, kFnFirm, {"--> Entry"});
  ExpectTrace(r.log, kFnWrapper, {});
  EXPECT_EQ(r.dwProzent[2], 0u);
}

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

const std::vector<AbortCase>& AbortCases() {
  static const std::vector<AbortCase> cases = {
      {"already set when the identification starts", true,
       [](const ContainerParts&) { return FrontEnd::Policy(); }, {}, kFnCpu,
       [](const std::vector<std::string>& t, const ContainerParts&) {
         EXPECT_EQ(t, std::vector<std::string>{"--> Entry"});
       },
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
       {"--wire-baud", "9600"}, kFnFlash,
       [](const std::vector<std::string>& t, const ContainerParts& p) {
         StoppedBeforeALine(t, p.flashLoader);
       },
       true},
      {"before a firmware line", false,
       [](const ContainerParts&) {
         return AbortWhen([](TDownloadData& d) { return d.dwProzentFirmware > 0; });
       },
       {"--wire-baud", "9600"}, kFnFirm,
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
      {"during the erase wait, noticed in the stage's last hand-over", false,
       [](const ContainerParts& p) {
         // The end-of-file record is the last line the stage reads before the erase wait.
         const uint32_t lines = static_cast<uint32_t>(p.flashLoader.size() + 1);
         const uint32_t atEof = static_cast<uint32_t>((lines - 1) * 100.0 / lines);
         return AbortWhen([atEof](TDownloadData& d) { return d.dwProzentFlashLoader == atEof; });
       },
       {"--erase-ms", "400"}, kFnFlash,
       [](const std::vector<std::string>& t, const ContainerParts& p) {
         ASSERT_EQ(t.size(), 2 * p.flashLoader.size() + 5);
         EXPECT_EQ(t.back().rfind("Flash: gelöscht nach ", 0), 0u) << t.back();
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
  const RunResult r = RunWithSim(o);
  EXPECT_EQ(r.outcome, 1) << r.log;
  c.check(TraceTexts(r.log, c.step), o.parts);
  ExpectTrace(r.log, kFnWrapper,
              c.wrapperLine ? std::vector<std::string>{"ERROR! E_FirmwareDownloadQuelt: E_Abbruch"}
                            : std::vector<std::string>{});
  if (c.before) {
    // Nothing but the reset reached the target: not even the wake-up byte.
    EXPECT_EQ(r.simOut.find("\"download\""), std::string::npos) << r.simOut;
  }
  if (!c.wrapperLine) {
    EXPECT_EQ(Json(r.simOut, "complete"), "true") << r.simOut;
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
