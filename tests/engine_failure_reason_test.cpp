// Every failed download says why: the stage, the line within its section, what came back
// (or that nothing did), the result code and a German sentence with a next step, kept in the
// download data for the front ends. The engine's cases run against the simulated target with
// its faults; the worker's own failures and its trace run on a pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/ThrdDownload.h"
#include "job/DownloadData.h"
#include "platform/process.h"
#include "protocol/ResultCodes.h"
#include "settings/Profile.h"
#include "support/answer_windows.h"
#include "support/engine_container.h"
#include "support/engine_sim_run.h"
#include "support/notice_recorder.h"
#include "support/serial_test_pty.h"

using namespace engine_test;
using namespace std::chrono_literals;

namespace {


// One row of the simulator table: how the run is set up, then what its reason must hold. The rows
// are filled by position, so a field added or moved here shifts the values of each row below and
// of the single case built by hand in ALineTakenOnItsRepeatLeavesNoReason.
struct ReasonCase {
  const char* name;
  bool library;
  std::vector<std::string> simArgs;
  // Null leaves the container as SmallContainer() builds it.
  std::function<void(ContainerParts&)> container;  // changes to the small container
  // Run on the container file after the scan, before the download: a file changed under it.
  std::function<void(const std::string& path)> afterScan;
  std::string resetKeys;  // in place of the short reset
  // What the download data must hold afterwards.
  const char* stage;
  // Counts from 1 within the stage's section, not within the file; 0 when the failure belongs to
  // no line, as with the CPU id or the clock.
  uint32_t line;
  // The answer as text, such as "0xC6"; empty when nothing came back.
  const char* received;
  int32_t code;
  // Each must occur somewhere in the sentence. Splitting it leaves out what changes from run to
  // run, such as the temporary directory in front of "v.ini".
  std::vector<std::string> fragments;  // of the sentence
  // Gets the simulator's standard output; null when the reason alone is enough.
  std::function<void(const std::string& simOut)> checkSim;  // what reached the target
};

// Holds copies, as the temporary directory and the download data are gone once RunWithSim returns.
struct ReasonRun {
  // Starts at a value other than 0, which stands for a successful download.
  int32_t outcome = -1;
  FailureReason reason;
  std::string simOut, simErr;
};

// One download, never run again: the answer windows are widened instead (answer_windows.h),
// as none of these cases checks them.
ReasonRun RunWithSim(const ReasonCase& c) {
  ReasonRun r;
  // Declared first and so destroyed last: the simulator and the download data still have their
  // files while they are being torn down.
  TempDir dir;
  NoticeRecorder notices;
  test_support::ScaledAnswerWindows windows;
  ContainerParts parts = SmallContainer();
  if (c.container) c.container(parts);
  const std::string container = dir.Write("c.fwc", ContainerText(parts));
  const std::string port = dir.Path("port");
  std::vector<std::string> args = {"--once", "--json", "--erase-ms", "50"};
  args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
  SimProcess sim(kSim, port, args, dir.Path("sim.out"), dir.Path("sim.err"));

  EngineData data(dir, c.library, port, container, 115200,
                  c.resetKeys.empty() ? std::string(kShortReset) : c.resetKeys);
  TDownloadData& d = *data;
  // Has to come after EngineData is built and before RunDownload, so that the scan sees a whole
  // container and the download meets the changed one.
  if (c.afterScan) c.afterScan(container);
  {
    // The front end lives only as long as the download; the block ends it before the reason is
    // read and the port closed.
    FrontEnd frontEnd(d, nullptr);
    r.outcome = RunDownload(d);
  }
  // Copied out before the data is released.
  r.reason = d.Fehlergrund.Get();
  d.pComDrv->Close();
  sim.Terminate();
  data.Release();
  // Read only after the simulator was terminated, so that the summary which JsonCount searches is
  // not picked up half written.
  r.simOut = ReadFile(dir.Path("sim.out"));
  r.simErr = ReadFile(dir.Path("sim.err"));
  return r;
}

// The number after "key": in the simulator's JSON summary of a stage ("flashloader", "lines").
long JsonCount(const std::string& out, const std::string& object, const std::string& key) {
  // The match needs the object's opening brace directly behind the colon. A missing object or key
  // gives -1, which no real count can equal.
  const size_t at = out.find("\"" + object + "\":{");
  if (at == std::string::npos) return -1;
  // The search starts at the object but does not stop at its closing brace, so a key missing there
  // would be found in a later object. Ask only for keys the object has.
  const size_t k = out.find("\"" + key + "\":", at);
  if (k == std::string::npos) return -1;
  // Skips the key, its two quotes and the colon: for "lines" that is 5 + 3 = 8 characters, after
  // which strtol reads up to the first non-digit.
  return std::strtol(out.c_str() + k + key.size() + 3, nullptr, 10);
}

// Drops `count` lines from the end of the file's firmware section and everything behind them.
std::function<void(const std::string&)> CutFirmware(size_t keep) {
  return [keep](const std::string& path) {
    const std::string text = ReadFile(path);
    size_t at = text.find("#Start Firmware\n") + std::string("#Start Firmware\n").size();
    // Each step moves to the start of the next line. The file must hold at least `keep` lines
    // behind the marker: a failed find gives npos, and adding 1 wraps that to 0, the start of the
    // file.
    for (size_t i = 0; i < keep; ++i) at = text.find('\n', at) + 1;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(at)), 0);
  };
}

const std::vector<ReasonCase>& Cases() {
  const ContainerParts p = SmallContainer();
  // Expected line numbers come from the small container's own sizes, so they follow when it
  // changes. This relies on SmallContainer() giving the same container on each call, as RunWithSim
  // builds its own.
  const uint32_t flashLines = static_cast<uint32_t>(p.flashLoader.size());
  // Static, so the references and name pointers the tests take from it stay valid. Lambdas in the
  // table must therefore capture locals by value, as the one with flashLines does.
  static const std::vector<ReasonCase> cases = {
      {"no answer to the wake-up byte", false, {"--wakeup-answer", "none"}, nullptr, nullptr, "",
       "CPU-ID", 0, "", E_RxCpuId,
       {"CPU-ID: keine Antwort auf 0x00 (E_RxCpuId) — ist das Gerät angeschlossen und eingeschaltet?"},
       nullptr},
      {"a wrong CPU id", false, {"--cpu-id", "0xC6"}, nullptr, nullptr, "", "CPU-ID", 0, "0xC6", E_CpuId,
       {"CPU-ID: 0xC6 statt 0xC5 erhalten (E_CpuId) — "}, nullptr},
      {"a flash-loader line never acknowledged", true, {"--line-fault", "flash:3:none"}, nullptr,
       nullptr, "", "Flash-Loader", 3, "", E_Timeout,
       {"Flash-Loader, Zeile 3: keine Quittung erhalten (E_Timeout) — ist das Gerät noch"}, nullptr},
      {"a firmware line refused", true, {"--line-fault", "firmware:2:0x15"}, nullptr, nullptr, "",
       "Firmware", 2, "0x15", E_Quittung,
       {"Firmware, Zeile 2: 0x15 statt 0x02 erhalten (E_Quittung) — passt die fwc-Datei"}, nullptr},
      {"a flash-loader line answered wrongly", true, {"--line-fault", "flash:1:0x02"}, nullptr, nullptr,
       "", "Flash-Loader", 1, "0x02", E_Quittung, {"0x02 statt 0x06 oder 0x07 erhalten (E_Quittung)"},
       nullptr},
      // Four wrong answers, then none: the last attempt is what the reason tells.
      {"the last of five attempts counts", false,
       {"--line-fault", "firmware:2:0x15:4", "--line-fault", "firmware:2:none"}, nullptr, nullptr, "",
       "Firmware", 2, "", E_Timeout,
       {"Firmware, Zeile 2: beim 5. und letzten Versuch keine Quittung erhalten (E_Timeout)"}, nullptr},
      {"the erase never reported", false, {"--erase-answer", "none"}, nullptr, nullptr, "",
       "Flash-Loader", 0, "", E_FlashClearTimeout,
       {"Flash-Loader: das Löschen des Flash wurde nicht innerhalb von 15000 ms gemeldet, nichts "
        "erhalten (E_FlashClearTimeout)"},
       nullptr},
      {"a wrong erase report", false, {"--erase-answer", "0x15"}, nullptr, nullptr, "", "Flash-Loader", 0,
       "0x15", E_FlashClearQuittung,
       {"Flash-Loader: 0x15 statt 0x02 oder 0xF8 (Flash gelöscht) erhalten (E_FlashClearQuittung)"},
       nullptr},
      {"the clock not acknowledged", false, {"--clock-answer", "none"}, nullptr, nullptr, "", "Uhrzeit",
       0, "", E_Timeout,
       {"Uhrzeit: keine Quittung auf die Uhrzeit erhalten (E_Timeout) — die Firmware ist übertragen"},
       nullptr},
      {"the clock answered wrongly", false, {"--clock-answer", "0x15"}, nullptr, nullptr, "", "Uhrzeit", 0,
       "0x15", E_Quittung, {"Uhrzeit: 0x15 statt 0x06 auf die Uhrzeit erhalten (E_Quittung)"}, nullptr},
      // The line is cut in the middle of the pre-loader's one long record: the port has gone,
      // and the reason says so, not that a byte could not be sent.
      {"a pre-loader byte not sent", false, {"--cut-after", "40"},
       [](ContainerParts& parts) {
         // Replaces the whole section, its end-of-file record included, with 250 data bytes, far
         // more than the 40 after which the line is cut.
         parts.preLoader = DataRecords(0x0100, PatternBytes(250, 1), 255);
         // Put back because a section without this record is a failure of its own, tested further
         // down.
         parts.preLoader.push_back(EofRecord());
       },
       nullptr, "", "Schnittstelle", 0, "", E_Error,
       {"Schnittstelle: die Verbindung zum Adapter ist abgebrochen (", "— ist er noch eingesteckt?"},
       nullptr},
      {"no pre-loader section", false, {}, [](ContainerParts& parts) { parts.hasPreLoader = false; },
       nullptr, "", "Pre-Loader", 0, "", E_PreLoader,
       {"Pre-Loader: die fwc-Datei enthält keine Pre-Loader-Daten (E_PreLoader) — ist die fwc-Datei "
        "vollständig?"},
       nullptr},
      {"no firmware section", false, {}, [](ContainerParts& parts) { parts.hasFirmware = false; }, nullptr,
       "", "Firmware", 0, "", E_Error, {"Firmware: die fwc-Datei enthält keine Firmware-Daten (E_Error)"},
       nullptr},
      // Without its end-of-file record the flash loader would run on into the firmware section.
      {"a flash loader without its end-of-file record", false, {},
       [](ContainerParts& parts) { parts.flashLoader.pop_back(); }, nullptr, "", "Flash-Loader",
       flashLines, "", E_Error,
       {"Flash-Loader, Zeile " + std::to_string(flashLines) +
        ": der Abschnitt endet ohne End-of-File-Satz (E_Error)"},
       [flashLines](const std::string& out) {
         // With the last of N records removed, N - 1 lines reach the target and the reason names
         // line N, where the end-of-file record was due.
         EXPECT_EQ(JsonCount(out, "flashloader", "lines"), flashLines - 1) << out;
       }},
      {"a pre-loader without its end-of-file record", false, {},
       [](ContainerParts& parts) { parts.preLoader.pop_back(); }, nullptr, "", "Pre-Loader",
       static_cast<uint32_t>(p.preLoader.size()), "", E_Error,
       {"der Abschnitt endet ohne End-of-File-Satz (E_Error)"},
       [](const std::string& out) {
         // 24 bytes of its own and not one of the flash loader's
         EXPECT_EQ(JsonCount(out, "preloader", "bytes"), 24) << out;
       }},
      {"a container cut short after the scan", false, {}, nullptr, CutFirmware(5), "", "Firmware", 6, "",
       E_Error, {"Firmware, Zeile 6: die fwc-Datei endet vorzeitig (E_Error)"}, nullptr},
      {"a timing setting that is no number", false, {}, nullptr, nullptr,
       "dwTimeRtsH0=0\ndwTimeRtsL=100ms\n", "Reset", 0, "", E_Error,
       {"Reset: die Einstellung dwTimeRtsL=100ms ist keine Zahl (E_Error) — bitte in ", "v.ini"},
       nullptr},
  };
  return cases;
}

class FailureReasons : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so RunWithSim is not reached without a
    // simulator.
    if (!kSim) GTEST_SKIP() << "vantrel-sim is not part of this build";
  }
};

TEST_P(FailureReasons, NameStageLineAnswerAndResult) {
  const ReasonCase& c = Cases()[GetParam()];
  SCOPED_TRACE(c.name);
  const ReasonRun r = RunWithSim(c);
  EXPECT_EQ(r.outcome, kDownloadFailed) << r.simErr;
  EXPECT_EQ(r.reason.sStage, c.stage);
  EXPECT_EQ(r.reason.dwLine, c.line);
  EXPECT_EQ(r.reason.sReceived, c.received);
  // Compared by name so that a mismatch prints readable codes instead of bare numbers.
  EXPECT_EQ(ErrorName(r.reason.nCode), ErrorName(c.code));
  for (const std::string& fragment : c.fragments)
    EXPECT_NE(r.reason.sText.find(fragment), std::string::npos) << r.reason.sText;
  EXPECT_EQ(r.reason.sText.find('\n'), std::string::npos) << "one sentence, one line";
  if (c.checkSim) c.checkSim(r.simOut);
}

// The parameter is an index into Cases(), so a new row becomes a test without any change here.
INSTANTIATE_TEST_SUITE_P(Sim, FailureReasons, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // names must be unique: "a wrong CPU id" becomes "a_wrong_CPU_id". Two
                           // case names differing only in punctuation would collide.
                           std::string name;
                           // The cast matters because isalnum is undefined for negative values,
                           // which a plain char can hold.
                           for (const char* p = Cases()[info.param].name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Shares the fixture for its skip only. It is no parameterised test, so GetParam() must not be
// called here.
TEST_F(FailureReasons, ALineTakenOnItsRepeatLeavesNoReason) {
  ReasonCase c{"", false, {"--line-fault", "flash:2:none:1"}, nullptr, nullptr, "", "", 0, "", 0, {},
               nullptr};
  const ReasonRun r = RunWithSim(c);
  EXPECT_EQ(r.outcome, 0) << r.simErr;
  EXPECT_EQ(r.reason.nCode, E_Ok);
  EXPECT_EQ(r.reason.sText, "");
}

// ---- the worker ----

class WorkerReason : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no worker is started without a
    // terminal.
    ASSERT_TRUE(pty.Ok());
    data = std::make_unique<TDownloadData>(ProgramSetup{dir.Path("w.ini"), dir.Path("w.log")});
    // Points the port at the pseudo-terminal; PortMissing overrides this later.
    data->pComDrv->sDevice = pty.Path();
  }

  // Runs the worker like a front end and returns the trace as it was when the final status
  // was first seen.
  std::string RunAndReadTraceAtTheEnd() {
    TThrdDownload worker(data.get());
    std::string trace;
    // Bounds the polling only. When it runs out the trace comes back empty, but WaitFor below
    // still blocks until the worker ends.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      // Read once per round, so that the three comparisons see the same value while the worker may
      // be changing it.
      const int32_t status = data->nStatus;
      if (status == stFehler || status == stBeendet || status == stAbgebrochen) {
        // Must stay ahead of WaitFor: read after the worker's end, the trace would also hold a
        // reason written too late, and the test could not tell.
        trace = ReadFile(dir.Path("w.log"));
        break;
      }
      // No FrontEnd object runs here, so this loop resets the update flag in its place.
      data->fUpdate = false;
      std::this_thread::sleep_for(2ms);
    }
    worker.WaitFor();
    return trace;
  }

  // Members are destroyed in reverse order: the download data goes first, while the terminal and
  // the directory with its ini and log files still exist.
  TempDir dir;
  TestPty pty;
  NoticeRecorder notices;
  std::unique_ptr<TDownloadData> data;
};

TEST_F(WorkerReason, ANewRunClearsTheReasonOfTheLastOne) {
  // Filled in first, since finding an empty reason afterwards would otherwise prove nothing.
  FailureReason last;
  last.sStage = "Firmware";
  last.nCode = E_Timeout;
  last.sText = "Firmware, Zeile 3: keine Quittung erhalten (E_Timeout).";
  data->Fehlergrund.Set(last);
  TThrdDownload worker(data.get(), true);
  // Read straight after construction with no wait in between, so the old reason has to be gone by
  // the time the constructor returns.
  const FailureReason now = data->Fehlergrund.Get();
  EXPECT_EQ(now.nCode, E_Ok);
  EXPECT_EQ(now.sStage, "");
  EXPECT_EQ(now.sText, "");
}

struct WorkerCase {
  // Becomes the test name unchanged, so it may hold only letters, digits and underscores.
  const char* name;
  // Gets the directory and the data as arguments because they are protected in the fixture and a
  // lambda outside the class cannot reach them.
  std::function<void(WorkerReason&, TempDir&, TDownloadData&)> setUp;
  const char* stage;
  uint32_t line;  // in the file, from 1; 0 for none
  std::vector<std::string> fragments;
};

// The parameter comes in through the interface, so that WorkerReason itself stays a plain fixture
// for the TEST_F above.
class WorkerReasons : public WorkerReason, public ::testing::WithParamInterface<WorkerCase> {};

TEST_P(WorkerReasons, AreKeptAndTracedBeforeTheFinalStatus) {
  const WorkerCase& c = GetParam();
  // Has to run before the worker is created, as the worker takes its port and container from this
  // data.
  c.setUp(*this, dir, *data);
  const std::string trace = RunAndReadTraceAtTheEnd();
  EXPECT_EQ(data->nStatus, stFehler);
  const FailureReason reason = data->Fehlergrund.Get();
  EXPECT_EQ(reason.sStage, c.stage);
  EXPECT_EQ(reason.dwLine, c.line);
  // The same code for the whole table, which is why WorkerCase has no field for it.
  EXPECT_EQ(reason.nCode, E_Error);
  for (const std::string& fragment : c.fragments)
    EXPECT_NE(reason.sText.find(fragment), std::string::npos) << reason.sText;
  // Compares the whole list: exactly one text from Execute, equal to the kept sentence. A missing,
  // second or differently worded entry fails.
  EXPECT_EQ(TraceTexts(trace, "TThrdDownload::Execute"),
            std::vector<std::string>{"Fehlergrund: " + reason.sText});
}

// Turns an index from 0 in the firmware section into a line from 1 in the file. The 4 are the
// start and end markers of the pre-loader and the flash loader, the 1 is the firmware's start
// marker; index 1 thus lands 7 lines behind the three sections' own lines. It holds only while a
// case leaves the number of lines alone.
uint32_t FirmwareLineInFile(size_t index) {
  const ContainerParts p = SmallContainer();
  return static_cast<uint32_t>(p.header.size() + p.preLoader.size() + p.flashLoader.size() + 4 + 1 +
                               index + 1);
}

// Lines of the small container's text.
uint32_t LinesOf(const std::string& text) {
  // Counts line ends, so a last line without one is not included. For the whole container the
  // result is the number of its last line.
  return static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string Without(std::string text, const std::string& what) {
  // Removes the first occurrence. If it is absent, erase throws std::out_of_range, so a case
  // cannot go on with an unchanged container.
  return text.erase(text.find(what), what.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkerReasons,
    ::testing::Values(
        WorkerCase{"PortMissing",
                   [](WorkerReason&, TempDir& dir, TDownloadData& d) {
                     d.pComDrv->sDevice = dir.Path("no-such-port");
                   },
                   "Schnittstelle", 0, {"Schnittstelle: COM1:9600,n,8,1: ", "no-such-port", "(E_Error) — "}},
        WorkerCase{"ContainerMissing",
                   [](WorkerReason&, TempDir& dir, TDownloadData& d) {
                     // Path only forms the name; nothing is written, so the file does not exist.
                     d.pQuellDatei = std::make_unique<TDateiName>(dir.Path("fehlt.fwc"));
                   },
                   "fwc-Datei", 0, {"fwc-Datei: ", "fehlt.fwc existiert nicht (E_Error)"}},
        WorkerCase{"ContainerWithoutItsEndLine",
                   [](WorkerReason&, TempDir& dir, TDownloadData& d) {
                     const std::string text = Without(ContainerText(SmallContainer()), "#Ende\n");
                     d.pQuellDatei = std::make_unique<TDateiName>(dir.Write("c.fwc", text));
                   },
                   // the line where "#Ende" should have been
                   "fwc-Datei", LinesOf(ContainerText(SmallContainer())),
                   {"die Datei endet ohne die Zeile \u201e#Ende\u201c (E_Error) \u2014 ist die fwc-Datei vollständig?"}},
        WorkerCase{"ARecordWithABadChecksum",
                   [](WorkerReason&, TempDir& dir, TDownloadData& d) {
                     ContainerParts p = SmallContainer();
                     std::string& line = p.firmware[1];
                     // Changes the last digit to a different one in each case: '0' becomes '1',
                     // and anything else, such as 'A', becomes '0'. Length and hex digits stay
                     // valid, so only the checksum is wrong.
                     line.back() = line.back() == '0' ? '1' : '0';
                     d.pQuellDatei = std::make_unique<TDateiName>(dir.Write("c.fwc", ContainerText(p)));
                   },
                   // the header, the pre-loader and flash loader with their markers, then the
                   // firmware's start marker and its first two lines
                   "fwc-Datei", FirmwareLineInFile(1), {"kein gültiger HEX-Satz, Prüfsumme falsch (E_Error)"}},
        WorkerCase{"WrongDevice",
                   [](WorkerReason&, TempDir& dir, TDownloadData& d) {
                     ContainerParts p = SmallContainer();
                     p.header[0] = "#Device=2";
                     d.pQuellDatei = std::make_unique<TDateiName>(dir.Write("c.fwc", ContainerText(p)));
                   },
                   "fwc-Datei", 0, {"Device=2 wird nicht unterstützt"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
