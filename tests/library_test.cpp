// libvantrel_dl.so as a host uses it: loaded with dlopen, DownloadStart called with C
// strings, the window reached only through the application's top-level widgets.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "vantrel/vantrel_dl.h"
#include "platform/process.h"
#include "container/DateiName.h"
#include "settings/Profile.h"
#include "support/engine_sim_run.h"
#include "support/library_closer.h"
#include "support/loaded_library.h"
#include "support/sim_launcher.h"
#include "support/window_support.h"

using namespace window_support;
using library_closer::Current;

namespace {

std::string Section() { return TDateiName(ExecutablePath()).GetName(); }

using Library = library_test_support::LoadedLibrary;

QString Text(QWidget* window, const char* name) { return window->findChild<QLabel*>(name)->text(); }
QPushButton* Button(QWidget* window, const char* name) { return window->findChild<QPushButton*>(name); }

// What the test saw of one window.
struct Visit {
  std::string title, path, statusLine;
  bool comDebugVisible = false;
  QWidget* parent = nullptr;
  bool modal = false;
};

class LibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { library_closer::Install(); }

  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);  // the default log, the traffic record
    std::filesystem::create_directories(dir / "vantrel");
    Current() = {};
    visits.clear();
    // Every window: note what it shows once its first status tick has run.
    Current().script = [this](QWidget* w) {
      EXPECT_TRUE(WaitFor([&] { return !Text(w, "StatusBarText").isEmpty(); })) << "no status tick ran";
      visits.push_back({w->windowTitle().toStdString(), Text(w, "LabelQuellDateiPath").toStdString(),
                        Text(w, "StatusBarText").toStdString(), !Button(w, "ButtonComDebugInfo")->isHidden(),
                        w->parentWidget(), w->isModal()});
    };
  }

  void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

  void WriteSettings(const std::string& keys) { WriteFile(SystemWideProfilePath(), "[" + Section() + "]\r\n" + keys); }
  std::string Setting(const std::string& key) const { return TProfile::SystemWide(Section()).GetString(key, "<none>"); }

  TempDir dir;
  std::vector<Visit> visits;
  Library lib;
};

TEST_F(LibraryTest, EachCallShowsAFreshWindowAndReturnsOne) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr) << "this host has no Qt application of its own";
  ASSERT_NE(lib.start, nullptr);
  ASSERT_NE(lib.startUnderscored, nullptr);
  const std::string log = dir / "host.log";
  const std::string hex = dir / "given.fwc";

  EXPECT_EQ(lib.start(nullptr, log.c_str(), hex.c_str()), 1);
  EXPECT_EQ(lib.startUnderscored(nullptr, log.c_str(), hex.c_str()), 1);
  EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the call's own application is gone again";

  ASSERT_EQ(visits.size(), 2u);
  for (const Visit& v : visits) {
    EXPECT_EQ(v.title, "Vantrel - Download");
    EXPECT_EQ(v.path, hex);
    EXPECT_EQ(v.statusLine, "Download bereit zum Start");
    EXPECT_TRUE(v.modal);
    EXPECT_EQ(v.parent, nullptr);
  }
  // The library's log is never deleted and gets only its first line, once.
  const std::string text = ReadFile(log);
  EXPECT_EQ(text.rfind("neu angelegt am: ", 0), 0u);
  EXPECT_EQ(text.find("\r\n"), text.size() - 2) << text;
}

TEST_F(LibraryTest, TheContainerComesFromTheCallerElseFromTheLastRun) {
  struct Case {
    const char* hex;  // as passed; null for none
    const char* last;
    const char* shown;
  } cases[] = {
      {nullptr, "/daten/last.fwc", "/daten/last.fwc"},
      {"", "/daten/last.fwc", "/daten/last.fwc"},
      {"/daten/given.fwc", "/daten/last.fwc", "/daten/given.fwc"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex ? c.hex : "null");
    visits.clear();
    WriteSettings(c.last ? std::string("LastHexFile=") + c.last + "\r\n" : "");
    const std::string log = dir / "host.log";
    ASSERT_EQ(lib.start(nullptr, log.c_str(), c.hex), 1);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].path, c.shown);
    EXPECT_EQ(visits[0].statusLine, *c.shown ? "Download bereit zum Start" : "keine Hex-Datei");
    EXPECT_EQ(Setting("LastHexFile"), c.shown);
  }
}

// Named after the host, in the user's state folder: the host's own folder may be Program Files.
TEST_F(LibraryTest, WithoutALogNameTheLogIsNamedAfterTheHost) {
  const std::string defaultLog = dir / "state/vantrel/" + Section() + ".log";
  ASSERT_EQ(lib.start(nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(visits.size(), 1u);
  const std::string text = ReadFile(defaultLog);
  EXPECT_EQ(text.rfind("neu angelegt am: ", 0), 0u) << defaultLog;
  EXPECT_FALSE(std::filesystem::exists(TDateiName(ExecutablePath()).GetPathWithExt(".log")));
}

TEST_F(LibraryTest, SettingsLiveInTheSystemWideStoreAndKeepTheComDebugSwitch) {
  struct Case {
    const char* keys;
    bool visible;
    const char* stored;
  } cases[] = {{"", false, "0"}, {"ShowComDebugButton=1\r\n", true, "1"}, {"ShowComDebugButton=0\r\n", false, "0"}};
  const std::string besideHost = TDateiName(ExecutablePath()).GetPathWithExt(".ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    visits.clear();
    WriteSettings(c.keys);
    ASSERT_EQ(lib.start(nullptr, (dir / "host.log").c_str(), nullptr), 1);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].comDebugVisible, c.visible);
    const std::string store = ReadFile(dir / "vantrel" + "/profile.ini");
    EXPECT_NE(store.find("[" + Section() + "]"), std::string::npos) << store;
    EXPECT_NE(store.find(std::string("ShowComDebugButton=") + c.stored), std::string::npos) << store;
  }
  EXPECT_FALSE(std::filesystem::exists(besideHost));
}

TEST_F(LibraryTest, AQtHostKeepsItsApplicationAndOwnsTheWindow) {
  int argc = 1;
  char arg0[] = "qt-host";
  char* argv[] = {arg0, nullptr};
  {
    QApplication app(argc, argv);
    QWidget owner;
    owner.setObjectName("HostWindow");
    EXPECT_EQ(lib.start(&owner, (dir / "host.log").c_str(), nullptr), 1);
    EXPECT_EQ(lib.start(&owner, (dir / "host.log").c_str(), nullptr), 1);
    EXPECT_EQ(QCoreApplication::instance(), &app);
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].parent, &owner);
    EXPECT_EQ(visits[1].parent, &owner);
  }
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

class LibraryDownloadTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    container.Write(containerPath);
    WriteSettings(FastPortSettings(dir / "port") + "ShowComDebugButton=1\r\n");
    cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir.str());
  }
  void TearDown() override {
    std::filesystem::current_path(cwd_);
    LibraryTest::TearDown();
  }

  std::unique_ptr<engine_test::SimProcess> StartSim(std::vector<std::string> options) {
    options.insert(options.end(), {"--once", "--json", "--container", containerPath, "--erase-ms", "200"});
    return std::make_unique<engine_test::SimProcess>(VANTREL_SIM_PATH, dir / "port", options,
                                                     dir / "sim.out", dir / "sim.err");
  }
  // Runs one download in the window against a fresh simulator (kept in `sim`) and waits for
  // its end, once: the library is the tests' copy with the answer windows widened
  // (answer_windows.cmake), so a line the library build tries only once is missed only by a
  // fault. The status line must end as `finalLine`.
  void Download(QWidget* w, const std::vector<std::string>& simOptions, const QString& finalLine) {
    sim = StartSim(simOptions);
    Button(w, "ButtonStart")->click();
    EXPECT_TRUE(WaitFor([&] {
      const QString line = Text(w, "StatusBarText");
      return line == "Download beendet" || line == "Download mit Fehler abgebrochen" || line == "Download abgebrochen";
    })) << Text(w, "StatusBarText").toStdString() << "\n" << ReadFile(dir / "sim.err");
    // The port closes on the same tick that shows the final status.
    EXPECT_TRUE(WaitFor([&] { return Text(w, "LabelInfoComX").endsWith(": closed"); }))
        << Text(w, "LabelInfoComX").toStdString();
    simExit = sim->Wait(std::chrono::seconds(30));
    const std::string out = ReadFile(dir / "sim.out");
    summary = test_support::LastSimSummary(out);
    EXPECT_EQ(Text(w, "StatusBarText").toStdString(), finalLine.toStdString()) << out;
  }

  std::unique_ptr<engine_test::SimProcess> sim;
  int simExit = -1;
  nlohmann::json summary;
  std::string containerPath = dir / "small.fwc";
  Container container;
  std::filesystem::path cwd_;
};

TEST_F(LibraryDownloadTest, ComDebugWritesTheTrafficOfTheLastRun) {
  bool fileBeforeRun = true;
  Current().script = [&](QWidget* w) {
    Button(w, "ButtonComDebugInfo")->click();  // nothing recorded yet: a beep, no file
    fileBeforeRun = std::filesystem::exists(dir / "state/vantrel/ComDebug.txt");
    Download(w, {}, "Download beendet");
    Button(w, "ButtonComDebugInfo")->click();
  };
  ASSERT_EQ(lib.start(nullptr, (dir / "host.log").c_str(), containerPath.c_str()), 1);
  EXPECT_EQ(Current().windowsClosed, 1);
  EXPECT_FALSE(fileBeforeRun);

  // Sent bytes as themselves, received bytes as decimal digits: the wake-up byte and the
  // CPU id 0xC5, the raw pre-loader, each flash-loader line with 0x06, the erase report 0x02,
  // each firmware line with 0x02, the clock line with 0x06.
  std::string expected(1, '\0');
  expected += "197";
  expected.append(container.preLoaderBytes.begin(), container.preLoaderBytes.end());
  for (const std::string& line : container.flashLoader) expected += line + "\r\n6";
  expected += "2";
  for (const std::string& line : container.firmware) expected += line + "\r\n2";
  EXPECT_FALSE(std::filesystem::exists(dir / "ComDebug.txt")) << "not in the host's current folder";
  const std::string record = ReadFile(dir / "state/vantrel/ComDebug.txt");
  ASSERT_EQ(record.substr(0, expected.size()), expected);
  const std::string clock = record.substr(expected.size());
  ASSERT_EQ(clock.size(), 1u + 18u + 2u + 1u) << clock;
  EXPECT_EQ(clock.front(), '\x02');
  EXPECT_EQ(clock.substr(19), "\r\n6");
  EXPECT_EQ(simExit, 0) << ReadFile(dir / "sim.err");
}

// The library's part of the 0xF8 rule (the engine tests hold the rule itself, the window
// tests the program's run): the run ends failed after the erase, before any firmware line;
// the flash-loader bar stops at the end-of-file record, line 4 of the 5.
TEST_F(LibraryDownloadTest, AnEraseAnswered0xF8Fails) {
  int flashBar = -1, firmwareBar = -1;
  Current().script = [&](QWidget* w) {
    Download(w, {"--erase-answer", "0xF8"}, "Download mit Fehler abgebrochen");
    flashBar = w->findChild<QProgressBar*>("ProgressBarFlashLoader")->value();
    firmwareBar = w->findChild<QProgressBar*>("ProgressBarFirmware")->value();
  };
  ASSERT_EQ(lib.start(nullptr, (dir / "host.log").c_str(), containerPath.c_str()), 1);
  EXPECT_EQ(Current().windowsClosed, 1);
  EXPECT_EQ(summary.value("stage", std::string("(no summary)")), "firmware") << summary;
  EXPECT_EQ(summary["erase"]["answer"], "0xF8") << summary;
  EXPECT_EQ(summary["firmware"]["lines"], 0) << summary;
  EXPECT_EQ(flashBar, 80);
  EXPECT_EQ(firmwareBar, 0);
}

// The example host, run as its own process: the closer comes in with LD_PRELOAD.
TEST(LibraryHostExample, LoadsTheLibraryCallsItAndPrintsTheResult) {
  TempDir dir;
  const std::string out = dir / "out.txt";
  std::string command = "env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=" + dir.str() +
                        " LD_PRELOAD=" + VANTREL_CLOSER_PRELOAD +
                        " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 " +
                        VANTREL_HOST_PATH + " --lib " + VANTREL_DL_PATH + " " + dir / "host.log" + " > " +
                        out + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = ReadFile(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("shown: Vantrel - Download"), std::string::npos) << output;
  EXPECT_NE(output.find("DownloadStart: 1"), std::string::npos) << output;

  const int missing = std::system((std::string(VANTREL_HOST_PATH) + " --lib " + dir / "nothing.so" + " >/dev/null 2>&1").c_str());
  EXPECT_TRUE(WIFEXITED(missing) && WEXITSTATUS(missing) == 2);
}

}  // namespace
