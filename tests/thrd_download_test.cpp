// The download worker thread on its own: its statuses, its messages, the terminate request
// in the scan, and what a run leaves in the download data.
#include "download/ThrdDownload.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/answer_windows.h"
#include "support/engine_container.h"
#include "support/notice_recorder.h"
#include "support/serial_test_pty.h"
#ifdef VANTREL_SIM_PATH
#include "support/cli_process.h"
#endif

namespace {

using namespace std::chrono_literals;
using engine_test::ContainerParts;
using engine_test::ContainerText;
using engine_test::SmallContainer;

// Runs the download worker on its own thread while the test plays the window: it clears fUpdate,
// reads nStatus and the progress values in the shared TDownloadData, and asks for an end with
// Terminate. The port is a pseudo-terminal and the containers are files in a temporary directory.
// Settings and container must be in place before the worker starts, and constructing it starts it
// unless the second argument is true. Message boxes go to a recorder, so a test can count them,
// read them or hold them open. With VANTREL_SIM_PATH defined, further tests carry out the transfer
// itself against a simulator process.
const char kCaption[] = "Fehler!";

// The members are public because the setUp functions of the failure table work on the fixture from
// outside. They are destroyed in reverse order, so data goes before the recorder, the
// pseudo-terminal and the directory.
class ThrdDownloadTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    // The settings file lies in this test's own directory, so no stored value carries over from
    // another test.
    data = std::make_unique<TDownloadData>(ProgramSetup{dir.Path("worker.ini"), ""});
    data->pComDrv->sDevice = pty.Path();
  }

  // Replaces the object that names the container, so call it before a worker runs on data. An
  // empty path stands for no container chosen.
  void UseContainer(const std::string& path) { data->pQuellDatei = std::make_unique<TDateiName>(path); }
  std::string Write(const std::string& text) { return dir.Write("c.fwc", text); }

  // Plays the window's status timer until the run has ended: clears fUpdate every few
  // milliseconds and notes every status it sees.
  std::vector<int32_t> RunLikeTheWindow(TThrdDownload& worker, std::chrono::seconds timeout = 120s) {
    // Starts with the status found on entry, so back() is valid from the first comparison.
    // Depending on how far the thread has come, that is the status from before the run or already
    // stGestartet.
    std::vector<int32_t> seen{data->nStatus};
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!worker.Finished() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
      // Notes changes only, so a status that lasts less than one 2 ms poll can be missed.
      if (data->nStatus != seen.back()) seen.push_back(data->nStatus);
      data->fUpdate = false;
    }
    // A timeout is noted as a failure without leaving the function, so the caller still gets the
    // statuses seen so far.
    EXPECT_TRUE(worker.Finished()) << "the run did not end";
    // The last status can be set between the final poll and Finished() turning true, so it is read
    // once more.
    if (data->nStatus != seen.back()) seen.push_back(data->nStatus);
    return seen;
  }

  // Takes a stored dwTimeRtsH0 as the sign that the engine was reached. This tells something only
  // in tests that do not put the key into the profile themselves, as StartSim does.
  bool EngineRan() const { return !data->pProfile->GetString("dwTimeRtsH0", "").empty(); }

  engine_test::TempDir dir;
  TestPty pty;
  NoticeRecorder notices;
  std::unique_ptr<TDownloadData> data;
};

// A container whose scan takes seconds: its three sections, then a long stretch of empty
// bytes (a sparse file) before the end line.
std::string WriteSlowContainer(const engine_test::TempDir& dir) {
  std::string text = ContainerText(SmallContainer());
  // Cuts from the last end line on, so that the sections stay and the file has no end yet.
  text.resize(text.rfind("#Ende\n"));
  const std::string path = dir.Write("slow.fwc", text);
  // Lengthening the file fills it with zero bytes up to 419,430,400 bytes, mostly without using
  // disk space. The sections are only a tiny part of that, so a test has time to act once they
  // have been scanned.
  if (::truncate(path.c_str(), 400l * 1024 * 1024) != 0) throw std::runtime_error("truncate failed");
  // The leading newline ends the run of zero bytes, so that the end marker stands on a line of its
  // own.
  std::ofstream(path, std::ios::binary | std::ios::app) << "\n#Ende\n";
  return path;
}

// Tests the condition before the deadline, so one that already holds succeeds at once. A timeout
// returns false, which callers turn into a failed assertion.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = 60s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// ---- failures before the engine ----

struct EarlyFailure {
  // Becomes part of the test's name, so it must be unique in the table and hold only characters
  // GoogleTest accepts there.
  const char* name;
  // Runs after the fixture's SetUp and before the worker exists, so it can override the port and
  // choose the container.
  std::function<void(ThrdDownloadTest&)> setUp;
  std::string message;
  enum { None, Unopened, Closed } reader;  // what pDateiRead holds afterwards
  uint32_t preparation;             // dwProzentVorbereiten afterwards
};

// GoogleTest finds this by argument type and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const EarlyFailure& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to the existing fixture, so the table cases share its
// setup and helpers.
class WorkerEarlyFailure : public ThrdDownloadTest, public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(WorkerEarlyFailure, ShowsItsMessageThenFails) {
  const EarlyFailure& c = GetParam();
  // Must come before the worker, whose constructor already starts the run.
  c.setUp(*this);
  TThrdDownload worker(data.get());
  const std::vector<int32_t> seen = RunLikeTheWindow(worker);
  EXPECT_EQ(seen.back(), stFehler);

  const auto boxes = notices.Boxes();
  // Stops the test here if the count is wrong, because boxes[0] is read next.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, kCaption);
  EXPECT_EQ(boxes[0].text, c.message);
  // Unopened and Closed look the same from here: a reader object exists and is not open. They
  // differ only in how the run got there, which the progress value shows: 0 against 100.
  switch (c.reader) {
    case EarlyFailure::None: EXPECT_EQ(data->pDateiRead, nullptr); break;
    case EarlyFailure::Unopened:
    case EarlyFailure::Closed:
      ASSERT_NE(data->pDateiRead, nullptr);
      EXPECT_FALSE(data->pDateiRead->IsOpen());
      break;
  }
  EXPECT_EQ(data->dwProzentVorbereiten, c.preparation);
  EXPECT_FALSE(EngineRan());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkerEarlyFailure,
    ::testing::Values(
        EarlyFailure{"PortMissing",
                     [](ThrdDownloadTest& t) {
                       // The message names the port by its COM settings, not by this path.
                       t.data->pComDrv->sDevice = t.dir.Path("no-such-port");
                       t.UseContainer(t.Write(ContainerText(SmallContainer())));
                     },
                     "COM1:9600,n,8,1: COM-Port läßt sich nicht öffnen", EarlyFailure::None, 0},
        EarlyFailure{"NoContainerChosen",  // the port is still opened first
                     [](ThrdDownloadTest& t) { t.UseContainer(""); },
                     "Kein Speicher zum öffnen der Quell-Datei!", EarlyFailure::None, 0},
        EarlyFailure{"ContainerMissing",
                     [](ThrdDownloadTest& t) { t.UseContainer(t.dir.Path("missing.fwc")); },
                     "Die Hex-Datei existiert nicht!", EarlyFailure::Unopened, 0},
        EarlyFailure{"WithoutEndLine",
                     [](ThrdDownloadTest& t) {
                       std::string text = ContainerText(SmallContainer());
                       // The text ends just before the end marker. The scan therefore reaches the
                       // end of the file, progress 100, and only then fails.
                       t.UseContainer(t.Write(text.substr(0, text.rfind("#Ende\n"))));
                     },
                     "Fehler beim lesen der Hex-Datei!", EarlyFailure::None, 100},
        EarlyFailure{"WrongDevice",  // scanned to the end before the check
                     [](ThrdDownloadTest& t) {
                       ContainerParts p = SmallContainer();
                       // Only the device line changes; the rest of the container stays valid, so
                       // the device type alone causes the failure.
                       p.header[0] = "#Device=01";
                       t.UseContainer(t.Write(ContainerText(p)));
                     },
                     "Der gewünschte Zielsystem-Typ wird nicht unterstützt.", EarlyFailure::Closed, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// Port and container are both unusable here. The single box names the port, so the run ended
// before it came to the empty container name, which would have given the message of the
// NoContainerChosen case.
TEST_F(ThrdDownloadTest, APortFailureIsReportedBeforeTheContainerIsLookedAt) {
  data->pComDrv->wCOM = 0;
  data->pComDrv->sDevice = "";
  UseContainer("");
  TThrdDownload worker(data.get());
  RunLikeTheWindow(worker);
  ASSERT_EQ(notices.Boxes().size(), 1u);
  EXPECT_EQ(notices.Boxes()[0].text, "COM0:9600,n,8,1: kein COM-Port");
  EXPECT_EQ(data->nStatus, stFehler);
}

TEST_F(ThrdDownloadTest, TheRunStaysStartedWhileItsMessageIsOpen) {
  UseContainer(dir.Path("missing.fwc"));
  notices.Hold();
  TThrdDownload worker(data.get());
  ASSERT_TRUE(notices.WaitForBoxes(1, 60s));
  // Gives a worker that did not wait for the box time to move on, which the two checks below would
  // then show.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(data->nStatus, stGestartet);
  EXPECT_FALSE(worker.Finished());
  // Without this the worker would stay in its message and RunLikeTheWindow would run into its
  // timeout.
  notices.Confirm();
  RunLikeTheWindow(worker);
  EXPECT_EQ(data->nStatus, stFehler);
}

// ---- the terminate request ----

TEST_F(ThrdDownloadTest, TerminateBeforeTheFirstLineReadsNothing) {
  UseContainer(Write(ContainerText(SmallContainer())));
  // Created without starting, so that the request is certain to be there before the first line is
  // read.
  TThrdDownload worker(data.get(), true);
  worker.Terminate();
  worker.Start();
  RunLikeTheWindow(worker);
  EXPECT_EQ(data->nStatus, stAbgebrochen);
  EXPECT_TRUE(notices.Boxes().empty());
  EXPECT_TRUE(data->pComDrv->IsOpen());  // the window closes it
  ASSERT_NE(data->pDateiRead, nullptr);
  EXPECT_FALSE(data->pDateiRead->IsOpen());
  EXPECT_EQ(data->dwProzentVorbereiten, 0u);
  EXPECT_EQ(data->sDevice.Get(), "");
  EXPECT_EQ(data->sInfoPreLoader.Get(), "");
}

TEST_F(ThrdDownloadTest, TerminateDuringTheScanStopsItWithoutAMessage) {
  UseContainer(WriteSlowContainer(dir));
  TThrdDownload worker(data.get());
  // Progress of at least 1 shows that the scan is under way and past the small sections at the
  // front.
  ASSERT_TRUE(WaitFor([&] { return data->dwProzentVorbereiten >= 1; }));
  worker.Terminate();
  RunLikeTheWindow(worker);
  EXPECT_EQ(data->nStatus, stAbgebrochen);
  EXPECT_TRUE(notices.Boxes().empty());
  EXPECT_LT(data->dwProzentVorbereiten, 100u);
  // What the scan had found stays: the sections stand before the long stretch.
  EXPECT_EQ(data->sDevice.Get(), "1");
  EXPECT_EQ(data->sInfoFirmware.Get(), "[0x000000..0x000100]");  // 0x10000 wraps to bank 0
  // The request ended the run in the scan, so the engine was never reached.
  EXPECT_FALSE(EngineRan());
}

TEST_F(ThrdDownloadTest, DeletingARunningWorkerEndsItAndDropsTheReader) {
  UseContainer(WriteSlowContainer(dir));
  auto worker = std::make_unique<TThrdDownload>(data.get());
  // The constructor enters the worker in the shared data, and the destructor takes it out again.
  EXPECT_EQ(data->pThrdDownload.load(), worker.get());
  ASSERT_TRUE(WaitFor([&] { return data->dwProzentVorbereiten >= 1; }));
  // The destructor ends the run before it returns, so the checks below need no polling.
  worker.reset();
  EXPECT_EQ(data->nStatus, stAbgebrochen);
  // After a mere Terminate the closed reader stays in data; deleting the worker removes it as
  // well.
  EXPECT_EQ(data->pDateiRead, nullptr);
  EXPECT_EQ(data->pThrdDownload.load(), nullptr);
}

// ---- what a run leaves behind ----

TEST_F(ThrdDownloadTest, AFailedRunKeepsItsValuesUntilTheNextRunClearsThem) {
  ContainerParts p = SmallContainer();
  p.header[1] = "#Version=2.07";
  p.firmware[3] = "this is no record";
  // The line becomes ":his is no record": it begins like a record but cannot be read as one, so
  // the scan fails inside the firmware section.
  p.firmware[3][0] = ':';
  UseContainer(Write(ContainerText(p)));
  {
    // The inner scope destroys this worker before the next one is made, while the values in data
    // live on.
    TThrdDownload worker(data.get());
    RunLikeTheWindow(worker);
  }
  ASSERT_EQ(data->nStatus, stFehler);
  ASSERT_EQ(notices.Boxes().size(), 1u);
  EXPECT_EQ(notices.Boxes()[0].text, "Fehler beim lesen der Hex-Datei!");
  // Pre-loader and flash loader were scanned before the bad firmware line.
  EXPECT_EQ(data->sInfoPreLoader.Get(), "[0x000100..0x000118]");
  EXPECT_EQ(data->dwZeilenPreLoader, 5u);  // four records and the end marker
  EXPECT_EQ(data->dwMinFlashLoader, 0x200u);
  EXPECT_EQ(data->dwMaxFlashLoader, 0x240u);
  // The start values follow the order of the sections in the file.
  EXPECT_GT(data->dwStartFlashLoader, data->dwStartPreLoader);
  EXPECT_EQ(data->sVersion.Get(), "2.07");
  EXPECT_EQ(data->sInfoFirmware.Get(), "");
  // The firmware's start marker was passed: its position is noted, its end never came.
  EXPECT_GT(data->dwStartFirmware, data->dwStartFlashLoader);
  EXPECT_EQ(data->dwZeilenFirmware, 0u);
  EXPECT_GT(data->dwProzentVorbereiten, 0u);

  // Both flags are set to the opposite of what the next constructor must leave, so the checks
  // below prove that it sets them.
  data->fAbbruch = true;
  data->fUpdate = false;
  // Not started yet, so what is checked below is the constructor's work alone.
  TThrdDownload next(data.get(), true);
  EXPECT_EQ(data->nStatus, stFehler);  // the last outcome shows until the run begins
  EXPECT_EQ(data->sInfoPreLoader.Get(), "");
  EXPECT_EQ(data->sVersion.Get(), "");
  EXPECT_EQ(data->sDevice.Get(), "");
  EXPECT_EQ(data->dwZeilenPreLoader, 0u);
  EXPECT_EQ(data->dwStartFlashLoader, 0u);
  EXPECT_EQ(data->dwMinFlashLoader, 0u);
  EXPECT_EQ(data->dwMaxFlashLoader, 0u);
  EXPECT_EQ(data->dwProzentVorbereiten, 0u);
  EXPECT_FALSE(data->fAbbruch);
  EXPECT_TRUE(data->fUpdate);
  EXPECT_EQ(data->pThrdDownload.load(), &next);
  // With the request made before Start, this run ends without reading a line.
  next.Terminate();
  next.Start();
}

TEST_F(ThrdDownloadTest, ARangeShowsAsSoonAsItsSectionEnds) {
  UseContainer(WriteSlowContainer(dir));
  TThrdDownload worker(data.get());
  // The firmware is the last section before the long stretch, so its range appears while most of
  // the file is still to be scanned.
  ASSERT_TRUE(WaitFor([&] { return !data->sInfoFirmware.Get().empty(); }));
  EXPECT_LT(data->dwProzentVorbereiten, 100u);
  EXPECT_EQ(data->nStatus, stGestartet);
  worker.Terminate();
  RunLikeTheWindow(worker);
}

#ifdef VANTREL_SIM_PATH

// ---- with the engine, against the simulated target ----

class ThrdDownloadSimTest : public ThrdDownloadTest {
 protected:
  // The engine's errors, to explain a run that ended early.
  std::string Errors() { return cli_test::TraceErrors(dir.Path("trace.log")); }

  void StartSim(const std::vector<std::string>& extra) {
    // Replaces the data made in SetUp, this time with a trace file for Errors() to read. Port and
    // container have to be set again afterwards.
    data = std::make_unique<TDownloadData>(ProgramSetup{dir.Path("worker.ini"), dir.Path("trace.log")});
    // The simulator and the worker get the same file, so both sides work from the same contents.
    const std::string container = dir.Write("sim.fwc", ContainerText(SmallContainer(4096)));
    std::vector<std::string> args = {"--container", container};
    args.insert(args.end(), extra.begin(), extra.end());
    sim = std::make_unique<cli_test::Sim>(VANTREL_SIM_PATH, dir.path(), args);
    ASSERT_TRUE(sim->Ready());
    data->pComDrv->sDevice = sim->Port();
    data->pComDrv->dwBaud = 115200;
    // Stored before the worker starts. From here on EngineRan() returns true whether or not the
    // engine ran.
    data->pProfile->PutString("dwTimeRtsH0", "150");
    data->pProfile->PutString("dwTimeRtsL", "20");
    data->pProfile->PutString("dwTimeRtsH1", "20");
    UseContainer(container);
  }
  // Members of the derived class are destroyed before those of the base, so the simulator object
  // goes before data.
  std::unique_ptr<cli_test::Sim> sim;
  // A missed answer fails the run; the windows are widened so that only a fault misses one.
  test_support::ScaledAnswerWindows windows;
};

TEST_F(ThrdDownloadSimTest, ACompleteRunGoesFromStartedToFinished) {
  StartSim({"--once"});
  const int32_t before = data->nStatus;
  TThrdDownload worker(data.get());
  std::vector<int32_t> seen = RunLikeTheWindow(worker);
  // The first entry may still be the status from before the run. Dropping it makes both possible
  // lists equal: the old status, stGestartet, stBeendet and just stGestartet, stBeendet.
  if (seen.front() == before) seen.erase(seen.begin());
  EXPECT_EQ(seen, (std::vector<int32_t>{stGestartet, stBeendet})) << Errors();
  EXPECT_TRUE(notices.Boxes().empty());
  EXPECT_EQ(data->dwProzentFirmware, 100u);
  EXPECT_EQ(data->dwProzentVorbereiten, 100u);
  // The port is closed before the simulator's exit code is collected.
  data->pComDrv->Close();
  EXPECT_EQ(sim->Finish().exitCode, 0);
}

TEST_F(ThrdDownloadSimTest, AbortDuringTheTransferEndsWithoutAMessage) {
  // The slow wire leaves time to abort in mid-transfer: at ten bits a byte, 9600 baud carries 960
  // bytes a second, against 11,520 at the port's 115200.
  StartSim({"--wire-baud", "9600"});
  TThrdDownload worker(data.get());
  ASSERT_TRUE(WaitFor([&] {
    data->fUpdate = false;  // the window's part, so that the engine goes on
    // Also stops waiting when the run has ended early, so a failure shows at once and not after 60
    // seconds. The assertion below tells the two cases apart.
    return data->dwProzentFlashLoader >= 10 || worker.Finished();
  }));
  ASSERT_FALSE(worker.Finished()) << "ended before the abort: " << Errors();
  // An abort in the transfer sets the flag in the shared data as well as making the thread's own
  // request.
  data->fAbbruch = true;
  worker.Terminate();
  RunLikeTheWindow(worker);
  EXPECT_EQ(data->nStatus, stAbgebrochen);
  EXPECT_TRUE(notices.Boxes().empty());
  EXPECT_LT(data->dwProzentFirmware, 100u);
  data->pComDrv->Close();
  // Started without --once, so the simulator is stopped here and no exit code is checked.
  sim->Stop();
}

#endif

}  // namespace
