// The download window's logic without a toolkit: what each event does in each state, and what
// the window then shows. Runs go to a pseudo-terminal where nobody answers, or to no port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "container/DateiName.h"
#include "download/ThrdDownload.h"
#include "front/DownloadWindowLogic.h"
#include "platform/process.h"
#include "support/hex_builder.h"
#include "support/notice_recorder.h"
#include "support/scoped_env.h"
#include "support/silent_port.h"
#include "support/test_files.h"

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

// Drives DownloadWindowLogic as a face would, through its events and StatusTick, and compares the
// View after them. Some tests write nStatus and ePhase by hand and need no worker; others start a
// real run on a quiet pseudo-terminal or on a path that does not exist. The worker changes the
// shared TDownloadData from its own thread and the window takes that over in StatusTick, so a test
// ticks before it looks at the status line or the buttons. A run counts as finished only when Idle
// holds.
const char kStopping[] = "Download wird abgebrochen \u2026";
// The first flag is Start, the second Abbruch. kAllOff belongs to a run that was asked to stop and
// has not ended yet.
const WindowButtons kAllOff{false, false, false, false, false, false};
const WindowButtons kIdle{true, false, true, true, true, true};
const WindowButtons kRunning{false, true, false, false, false, true};

// The settings stand in a section named after the running executable, so the name is worked out
// here and not fixed.
std::string Section() { return TDateiName(ExecutablePath()).GetName(); }

// The steady clock does not jump when the system time is set, so the time handed to StatusTick
// never runs backwards.
uint64_t Now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

class WindowLogicTest : public ::testing::Test {
 protected:
  // Has to be set before a window is built: it leads SystemWideProfilePath into the test's own
  // folder, where LibraryWindow makes the vantrel folder.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1); }

  // Builds the program's kind of window, with its settings and log named in ProgramSetup. Each
  // call writes window.ini from scratch, so nothing a former window stored there is carried over.
  std::unique_ptr<DownloadWindowLogic> Window(const std::string& keys) {
    WriteFile(dir / "window.ini", "[" + Section() + "]\r\n" + keys);
    return std::make_unique<DownloadWindowLogic>(
        std::make_unique<TDownloadData>(ProgramSetup{dir / "window.ini", dir / "window.log"}), nullptr);
  }
  // Builds the library's kind of window, whose keys come from the system-wide profile. The folder
  // must exist before the file is written, and the file before the window is made.
  std::unique_ptr<DownloadWindowLogic> LibraryWindow(const std::string& keys) {
    std::filesystem::create_directories(dir / "vantrel");
    WriteFile(SystemWideProfilePath(), "[" + Section() + "]\r\n" + keys);
    return std::make_unique<DownloadWindowLogic>(std::make_unique<TDownloadData>(dir / "library.log", ""),
                                                 nullptr);
  }

  // Ticks as the face's 10 ms timer does until `done` holds (or a minute has passed).
  static bool TickUntil(DownloadWindowLogic& w, const std::function<bool()>& done,
                        std::optional<int>* closeResult = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      const std::optional<int> close = w.StatusTick(Now());
      // Kept before done is asked, because the tick that ends the run is also the one that brings
      // the close result, and the loop is left right after it.
      if (close && closeResult) *closeResult = close;
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Both halves are needed: the worker must be gone and its last status must have been taken over
  // by a tick. Before the first tick nLastStatus is empty and equals no status, so a new window is
  // not idle.
  static bool Idle(const DownloadWindowLogic& w) {
    return !w.ThrdDownload && w.nLastStatus == w.pDownloadData->nStatus.load();
  }

  // A run that sits in the target's reset on a port where nobody answers.
  std::unique_ptr<DownloadWindowLogic> RunningWindow() {
    WriteFile(dir / "c.fwc", test_support::ContainerText(test_support::SmallContainer(), "\r\n"));
    port = std::make_unique<test_support::QuietPort>(dir / "port");
    // The / binds tighter than the +, so each path is complete before it is joined to the text.
    // dwTimeRtsH0 is far longer than the other two times and keeps the run in the reset while a
    // test sends its event.
    auto w = Window("LastHexFile=" + dir / "c.fwc" + "\r\nComDevice1=" + dir / "port" +
                    "\r\ndwTimeRtsH0=3000\r\ndwTimeRtsL=10\r\ndwTimeRtsH1=10\r\n");
    EXPECT_TRUE(TickUntil(*w, [&] { return w->nLastStatus.has_value(); }));
    w->Start();
    // The worker gets to the reset in its own time; without this wait an event could arrive while
    // the run is still preparing. EXPECT stands here because gtest's ASSERT needs a function that
    // returns nothing.
    EXPECT_TRUE(TickUntil(*w, [&] { return w->pDownloadData->ePhase.load() == DownloadPhase::Reset; }));
    return w;
  }

  test_support::TempDir dir{"vantrel-front"};
  // Declared after dir and so destroyed before it, as the port's path lies in that folder.
  std::unique_ptr<test_support::QuietPort> port;
};

TEST_F(WindowLogicTest, StatusLineAndButtonsFollowEveryStatusValue) {
  // 6 and -1 are values without a text of their own: the line says so, and Start and Abbruch are
  // both off.
  struct Case {
    int32_t status;
    const char* line;
    WindowButtons buttons;
  } cases[] = {
      {stBereit, "Download bereit zum Start", kIdle},
      {stGestartet, "Download gestartet", kRunning},
      {stBeendet, "Download beendet", kIdle},
      {stKeineHexDatei, "keine Hex-Datei", kIdle},
      {stFehler, "Download mit Fehler abgebrochen", kIdle},
      {stAbgebrochen, "Download abgebrochen", kIdle},
      {6, "unbekannter Status", {false, false, false, false, true, true}},
      {-1, "unbekannter Status", {false, false, false, false, true, true}},
  };
  auto w = Window("");
  EXPECT_EQ(w->View().sStatusLine, "") << "the first status tick sets it";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    w->pDownloadData->nStatus = c.status;
    w->StatusTick(Now());
    EXPECT_EQ(w->View().sStatusLine, c.line);
    EXPECT_TRUE(w->View().buttons == c.buttons);
    // A failure without a sentence of its own still names the log.
    EXPECT_EQ(w->View().sReason, c.status == stFehler ? "Protokoll: " + dir / "window.log" : "");
  }
}

TEST_F(WindowLogicTest, TheResetAndTheEraseShowASignOfLifeWithTheirSeconds) {
  // The seconds count from the tick that first saw the phase and are cut, not rounded: the reset
  // begins at 100, so 1099 is 999 ms and shows 0 s, while 2100 shows 2 s. The erase seen again at
  // 14500, after other phases, starts from 0 once more.
  struct Step {
    uint64_t atMs;
    int32_t status;
    DownloadPhase phase;
    const char* line;
  } steps[] = {
      {0, stGestartet, DownloadPhase::Preparing, "Download gestartet"},
      {100, stGestartet, DownloadPhase::Reset, "Download gestartet: Zielsystem wird zurückgesetzt \u2026 0 s"},
      {1099, stGestartet, DownloadPhase::Reset, "Download gestartet: Zielsystem wird zurückgesetzt \u2026 0 s"},
      {2100, stGestartet, DownloadPhase::Reset, "Download gestartet: Zielsystem wird zurückgesetzt \u2026 2 s"},
      {2150, stGestartet, DownloadPhase::Identification, "Download gestartet"},
      {2200, stGestartet, DownloadPhase::FlashLoader, "Download gestartet"},
      {2300, stGestartet, DownloadPhase::Erase, "Download gestartet: Flash wird gelöscht \u2026 0 s"},
      {14300, stGestartet, DownloadPhase::Erase, "Download gestartet: Flash wird gelöscht \u2026 12 s"},
      {14310, stGestartet, DownloadPhase::Firmware, "Download gestartet"},
      {14400, stGestartet, DownloadPhase::Clock, "Download gestartet"},
      // A run that ends in the erase leaves its phase behind: the final status alone is shown.
      {14500, stGestartet, DownloadPhase::Erase, "Download gestartet: Flash wird gelöscht \u2026 0 s"},
      {15600, stFehler, DownloadPhase::Erase, "Download mit Fehler abgebrochen"},
  };
  // One window goes through the steps in order, since the start of a phase is remembered from tick
  // to tick. Each step hands in its own time, so nothing has to be waited for.
  auto w = Window("");
  TDownloadData& d = *w->pDownloadData;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.atMs);
    d.nStatus = s.status;
    d.ePhase = s.phase;
    w->StatusTick(s.atMs);
    EXPECT_EQ(w->View().sStatusLine, s.line);
  }
}

// ---------------------------------------------------------------------------------------------
// Events during a run

enum class Event { Enter, Start, AltF, Stop, Close };

// One event sent into a run during its reset: first what must hold right after it, then how the
// run ends.
struct DuringRunCase {
  const char* name;
  Event event;
  bool stops;                 // the run is asked to stop
  const char* lineRightAfter;
  WindowButtons buttonsRightAfter;
  unsigned beeps;
  int32_t finalStatus;
  bool closes;                // the tick that sees the end says "close"
};

class DuringRunTest : public WindowLogicTest, public ::testing::WithParamInterface<DuringRunCase> {};

TEST_P(DuringRunTest, EachEventDoesWhatItShould) {
  const DuringRunCase& c = GetParam();
  NoticeRecorder notices;
  auto w = RunningWindow();
  // Kept only to compare addresses; it must not be followed once the run has ended.
  TThrdDownload* const worker = w->ThrdDownload.get();
  ASSERT_NE(worker, nullptr);
  switch (c.event) {
    case Event::Enter: w->Enter(); break;
    case Event::Start: w->Start(); break;
    case Event::AltF: EXPECT_EQ(w->KeyDown(WindowKey::F, {true, false, false}), KeyAnswer::PassOn); break;
    case Event::Stop: w->Stop(); break;
    case Event::Close: EXPECT_EQ(w->Close(7), CloseAnswer::WaitForRunEnd); break;
  }
  EXPECT_EQ(w->ThrdDownload.get(), worker) << "no second worker";
  EXPECT_EQ(w->pDownloadData->fAbbruch.load(), c.stops);
  EXPECT_EQ(notices.Beeps(), c.beeps);
  w->StatusTick(Now());
  // Only the beginning is compared, as the reset adds its own words and seconds behind "Download
  // gestartet".
  EXPECT_EQ(w->View().sStatusLine.rfind(c.lineRightAfter, 0), 0u) << w->View().sStatusLine;
  EXPECT_TRUE(w->View().buttons == c.buttonsRightAfter);

  std::optional<int> closeResult;
  // A run that is not asked to stop ends too: nobody answers, and it gives up with stFehler.
  ASSERT_TRUE(TickUntil(*w, [&] { return Idle(*w); }, &closeResult));
  EXPECT_EQ(w->pDownloadData->nStatus, c.finalStatus);
  EXPECT_TRUE(w->View().buttons == kIdle);
  // The 7 given to Close comes back from a tick once the run has ended; in the other cases no tick
  // may return a value.
  EXPECT_EQ(closeResult.has_value(), c.closes);
  if (c.closes) {
    EXPECT_EQ(*closeResult, 7);
  }
  EXPECT_FALSE(w->pDownloadData->pComDrv->IsOpen());
}

// The lambda's text becomes part of the test's name, where gtest takes only letters, digits and
// underscores and allows no name twice.
INSTANTIATE_TEST_SUITE_P(
    Events, DuringRunTest,
    ::testing::Values(
        // Enter never stops a run: with Start disabled it does nothing at all.
        DuringRunCase{"Enter", Event::Enter, false, "Download gestartet", kRunning, 0, stFehler, false},
        DuringRunCase{"Start", Event::Start, false, "Download gestartet", kRunning, 1, stFehler, false},
        DuringRunCase{"AltF", Event::AltF, false, "Download gestartet", kRunning, 1, stFehler, false},
        DuringRunCase{"Stop", Event::Stop, true, kStopping, kAllOff, 0, stAbgebrochen, false},
        DuringRunCase{"Close", Event::Close, true, kStopping, kAllOff, 0, stAbgebrochen, true}),
    [](const ::testing::TestParamInfo<DuringRunCase>& info) { return std::string(info.param.name); });

TEST_F(WindowLogicTest, EnterStartsOnlyWhileStartActs) {
  NoticeRecorder notices;
  auto w = Window("ComDevice1=" + dir / "no-such-port" + "\r\n");
  w->Enter();  // before the first tick: Start is on, as the face's buttons are
  ASSERT_NE(w->ThrdDownload, nullptr);
  // The missing port ends this run with a failure, and the worker has to be gone before the second
  // half can show that none is made.
  ASSERT_TRUE(TickUntil(*w, [&] { return Idle(*w); }));
  w->pDownloadData->nStatus = 6;  // a status that leaves only Ende on
  w->StatusTick(Now());
  w->Enter();
  EXPECT_EQ(w->ThrdDownload, nullptr);
  EXPECT_EQ(notices.Beeps(), 0u);
}

// Both faces hand every key here first (the rule itself: front_form_test): each action reaches
// the worker.
TEST_F(WindowLogicTest, AKeysActionStartsTheRunOrNothing) {
  const struct {
    const char* name;
    WindowKey key;
    KeyModifiers held;
    bool starts;
  } cases[] = {
      {"Enter", WindowKey::Enter, {}, true},
      {"Ctrl+Enter", WindowKey::Enter, {false, true, false}, false},
      {"Alt+F", WindowKey::F, {true, false, false}, true},
  };
  NoticeRecorder notices;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Window("ComDevice1=" + dir / "no-such-port" + "\r\n");
    w->StatusTick(Now());
    w->KeyDown(c.key, c.held);
    // No tick lies between the key and this check: a run that fails fast could otherwise be over
    // and its worker gone.
    EXPECT_EQ(w->ThrdDownload != nullptr, c.starts);
    ASSERT_TRUE(TickUntil(*w, [&] { return Idle(*w); }));
  }
}

TEST_F(WindowLogicTest, ACloseWhileIdleClosesAtOnce) {
  auto w = Window("");
  w->StatusTick(Now());
  // With no run to wait for, the caller closes by itself, and no later tick brings the 1 back.
  EXPECT_EQ(w->Close(1), CloseAnswer::CloseNow);
  EXPECT_FALSE(w->Closing());
  EXPECT_EQ(w->StatusTick(Now()), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The reason of a failed run, and the hint that follows a port that would not open

TEST_F(WindowLogicTest, AFailedRunShowsItsReasonWithANextStepThatFits) {
  // The rows fail at different points: the device cannot be opened, "kein" gives no port number,
  // and the opened port refuses the rate. The hint has to fit that point.
  struct Case {
    std::string keys;
    const char* status;   // the port status text the reason names
    const char* hint;     // the next step
  } cases[] = {
      {"ComX=1\r\nComDevice1=" + dir / "no-such-port" + "\r\n", "COM-Port läßt sich nicht öffnen",
       "ist sie vorhanden und von keinem anderen Programm belegt?"},
      {"ComX=kein\r\n", "kein COM-Port", "bitte unter \u201eCOM\u201c einen Port wählen"},
      // The port opens; the list's 76800 is no rate it takes.
      {"ComX=1\r\nComDevice1=" + dir / "port" + "\r\nBaud=76800\r\n", "unbekannte Baudrate",
       "bitte eine Rate wählen, die die Schnittstelle kennt"},
  };
  test_support::QuietPort quiet(dir / "port");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    NoticeRecorder notices;
    auto w = Window(c.keys);
    w->Start();
    ASSERT_TRUE(TickUntil(*w, [&] { return Idle(*w); }));
    EXPECT_EQ(w->View().sStatusLine, "Download mit Fehler abgebrochen");
    const std::string reason = w->View().sReason;
    EXPECT_EQ(reason.rfind("Schnittstelle: ", 0), 0u) << reason;
    EXPECT_NE(reason.find(c.status), std::string::npos) << reason;
    EXPECT_NE(reason.find(c.hint), std::string::npos) << reason;
    // Advice about another program holding the port fits only a port that would not open, so the
    // other two reasons must not contain it.
    if (std::string(c.hint).find("belegt") == std::string::npos) {
      EXPECT_EQ(reason.find("belegt"), std::string::npos) << reason;
    }
    // Whoever is asked for the log finds it named last.
    const std::string logPlace = " Protokoll: " + dir / "window.log";
    // Without min a reason shorter than the log text would make the start position wrap round to a
    // huge number and substr throw. With it the whole reason is compared and the check simply
    // fails.
    EXPECT_EQ(reason.substr(reason.size() - std::min(reason.size(), logPlace.size())), logPlace) << reason;
    EXPECT_EQ(notices.Boxes().size(), 1u) << "the reason adds no box of its own";

    // The next run starts without the last one's reason.
    notices.Hold();
    // This run fails like the first and would bring a reason of its own, so notices are held from
    // before the start until the empty reason has been checked, and released before the wait for
    // the end.
    w->Start();
    w->StatusTick(Now());
    EXPECT_EQ(w->View().sReason, "");
    notices.Release();
    ASSERT_TRUE(TickUntil(*w, [&] { return Idle(*w); }));
  }
}

// A log that cannot be written is said at once, and a failed run's reason then names no log.
TEST_F(WindowLogicTest, ALogThatCannotBeWrittenIsSaidAtOnce) {
  // The folder is not made, so opening the log fails with ENOENT. Window() names a log in a folder
  // that exists, which is why this window is built by hand.
  const std::string log = dir / "no-such-folder/window.log";
  WriteFile(dir / "window.ini", "[" + Section() + "]\r\nComDevice1=" + dir / "no-such-port" + "\r\n");
  NoticeRecorder notices;
  DownloadWindowLogic w(std::make_unique<TDownloadData>(ProgramSetup{dir / "window.ini", log}), nullptr);
  w.StatusTick(Now());
  const std::string said = "Das Protokoll kann nicht geschrieben werden: " + log + " (";
  EXPECT_EQ(w.View().sReason.rfind(said, 0), 0u) << w.View().sReason;
  EXPECT_NE(w.View().sReason.find(std::strerror(ENOENT)), std::string::npos) << w.View().sReason;

  w.Start();
  ASSERT_TRUE(TickUntil(w, [&] { return Idle(w); }));
  // The run's reason takes the place of the message about the log, so the word Protokoll must be
  // gone altogether.
  const std::string reason = w.View().sReason;
  EXPECT_EQ(reason.rfind("Schnittstelle: ", 0), 0u) << reason;
  EXPECT_EQ(reason.find("Protokoll"), std::string::npos) << reason;
}

// Unnamed, the program's log and the library's traffic record go to the user's state folder,
// not to the current folder (under Program Files when started from the Start menu).
TEST_F(WindowLogicTest, TheDefaultLogGoesToTheUsersStateFolder) {
  // Declared before the window because the log is created while TDownloadData is built: its first
  // line is checked below before any run.
  const test_support::ScopedEnv state("XDG_STATE_HOME", dir / "state");
  WriteFile(dir / "window.ini", "[" + Section() + "]\r\nfLogOn=1\r\nComDevice1=" + dir / "no-such-port" + "\r\n");
  NoticeRecorder notices;
  DownloadWindowLogic w(std::make_unique<TDownloadData>(ProgramSetup{dir / "window.ini", ""}), nullptr);
  const std::string log = dir / "state/vantrel/" + ExecutableBaseName() + ".log";
  EXPECT_EQ(ReadFile(log).rfind("neu angelegt am: ", 0), 0u);
  w.Start();
  ASSERT_TRUE(TickUntil(w, [&] { return Idle(w); }));
  const std::string reason = w.View().sReason;
  EXPECT_NE(reason.find(" Protokoll: " + log), std::string::npos) << reason;
  EXPECT_NE(ReadFile(log).find("ButtonStartClick"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Labels, dialogs, settings

TEST_F(WindowLogicTest, ThePortLabelNamesTheDeviceBehindThePortNumber) {
  // Without a ComDevice key COM1 is /dev/ttyS0 and COM2 is /dev/ttyS1, one less than the port
  // number; ComDevice3 replaces the device for COM3. "$2" is read as the number 2.
  struct Case {
    const char* keys;
    const char* label;
    const char* device;
  } cases[] = {
      {"", "COM1:38400,n,8,1: closed", "/dev/ttyS0"},
      {"ComX=3\r\nComDevice3=/dev/ttyUSB0\r\nBaud=9600\r\n", "COM3:9600,n,8,1: closed", "/dev/ttyUSB0"},
      {"ComX=$2\r\n", "COM2:38400,n,8,1: closed", "/dev/ttyS1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    auto w = Window(c.keys);
    w->SlowTick();
    EXPECT_EQ(w->View().sPortLabel, c.label);
    EXPECT_EQ(w->View().sPortDevice, c.device);
  }
}

TEST_F(WindowLogicTest, ThePortChoiceShowsAtOnceAndIsTraced) {
  auto w = Window("ComDevice4=/dev/ttyACM0\r\n");
  w->BeginPortChoice();
  w->EndPortChoice(PortChoice{4, 115200});
  // No SlowTick comes before this check: the choice itself renews the label and the device, which
  // is taken from ComDevice4.
  EXPECT_EQ(w->View().sPortLabel, "COM4:115200,n,8,1: closed");
  EXPECT_EQ(w->View().sPortDevice, "/dev/ttyACM0");
  w->BeginPortChoice();
  w->EndPortChoice(std::nullopt);  // aborted: nothing changes
  EXPECT_EQ(w->pDownloadData->pComDrv->wCOM, 4);
  const std::string log = ReadFile(dir / "window.log");
  EXPECT_NE(log.find("wCOM=4 dwBaud=115200"), std::string::npos) << log;
}

TEST_F(WindowLogicTest, TheFileChoiceStartsAtTheCurrentContainerAndReplacesIt) {
  auto w = Window("LastHexFile=" + dir / "alt.fwc" + "\r\n");
  EXPECT_EQ(w->View().sContainerPath, dir / "alt.fwc");
  const FileDialogSetup setup = w->BeginFileChoice();
  EXPECT_EQ(setup.sTitle, "Hex-Quell-Datei wählen");
  EXPECT_EQ(setup.sDefaultSuffix, "fwc");
  EXPECT_EQ(setup.sDirectory.rfind(dir.str(), 0), 0u) << setup.sDirectory;
  EXPECT_EQ(setup.sFileName, "alt.fwc");
  ASSERT_EQ(setup.filters.size(), 2u);
  EXPECT_EQ(setup.filters[0].second, "*.fwc");
  w->EndFileChoice(dir / "neu.fwc");
  EXPECT_EQ(w->View().sContainerPath, dir / "neu.fwc");
  w->BeginFileChoice();
  // An empty choice is a dialog that was aborted; the container chosen before must stay.
  w->EndFileChoice(std::nullopt);
  EXPECT_EQ(w->View().sContainerPath, dir / "neu.fwc");
}

TEST_F(WindowLogicTest, TheLibraryBuildHasNoVersionAndKeepsItsComDebugSwitch) {
  struct Case {
    const char* keys;
    bool shown;
  } cases[] = {{"", false}, {"ShowComDebugButton=1\r\n", true}, {"ShowComDebugButton=x\r\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    auto w = LibraryWindow(c.keys);
    EXPECT_EQ(w->View().sCaption, "Vantrel - Download");
    EXPECT_EQ(w->View().fComDebugShown, c.shown);
    // Destroy gets the opposite of what was loaded, so the stored value can't be a leftover of the
    // keys: a 1 in the file must turn into 0, and a missing or unreadable value into 1.
    w->Destroy(!c.shown);
    EXPECT_EQ(TProfile::SystemWide(Section()).GetString("ShowComDebugButton", "<none>"), c.shown ? "0" : "1");
  }
  // Only the start is compared, since the version in the brackets changes with the build.
  auto program = Window("");
  EXPECT_EQ(program->View().sCaption.rfind("Vantrel - Download  [", 0), 0u);
}

}  // namespace
