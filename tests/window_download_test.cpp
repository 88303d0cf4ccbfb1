// Whole downloads through the download window against vantrel-sim on a pseudo-terminal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "platform/process.h"
#include "container/DateiName.h"
#include "settings/Profile.h"
#include "support/answer_windows.h"
#include "support/engine_sim_run.h"
#include "support/notice_recorder.h"
#include "support/sim_launcher.h"
#include "support/window_support.h"
#include "ui/DlgDownload.h"

using namespace window_support;

namespace {

std::string Section() { return TDateiName(ExecutablePath()).GetName(); }

// What the window showed during a run, sampled every few milliseconds.
struct Observed {
  bool linkShownWhileRunning = false;
  int maxBar[4] = {0, 0, 0, 0};
};

class WindowDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ::setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
    container.Write(containerPath);
  }

  std::unique_ptr<engine_test::SimProcess> StartSim(std::vector<std::string> options) {
    options.insert(options.end(), {"--once", "--json", "--container", containerPath, "--erase-ms", "200"});
    return std::make_unique<engine_test::SimProcess>(VANTREL_SIM_PATH, link, options, dir / "sim.out",
                                                     dir / "sim.err");
  }

  std::unique_ptr<TFormDownload> Window(bool library) {
    const std::string keys = "[" + Section() + "]\r\n" + FastPortSettings(link) + "LastHexFile=" + containerPath + "\r\n";
    if (library) {
      std::filesystem::create_directories(dir / "vantrel");
      WriteFile(SystemWideProfilePath(), keys);
      return std::make_unique<TFormDownload>(nullptr, dir / "library.log", "");
    }
    WriteFile(dir / "window.ini", keys);
    return std::make_unique<TFormDownload>(nullptr, ProgramSetup{dir / "window.ini", ""});
  }

  // Starts the run and samples the window until the run has ended with one of its final
  // status lines.
  Observed RunToTheEnd(TFormDownload& w) {
    Observed seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
      if (w.StatusBarText->text() == "Download gestartet" && w.LabelProtokoll->text() == "verbunden")
        seen.linkShownWhileRunning = true;
      const QProgressBar* bars[] = {w.ProgressBarVorbereiten, w.ProgressBarPreLoader,
                                    w.ProgressBarFlashLoader, w.ProgressBarFirmware};
      for (int i = 0; i < 4; ++i) seen.maxBar[i] = std::max(seen.maxBar[i], bars[i]->value());
    });
    sampler.start(5);
    w.show();
    w.ButtonStart->click();
    EXPECT_TRUE(WaitFor([&] {
      const QString line = w.StatusBarText->text();
      return !w.ThrdDownload && (line == "Download beendet" || line == "Download mit Fehler abgebrochen" ||
                                 line == "Download abgebrochen");
    })) << "status line: " << w.StatusBarText->text().toStdString() << "\n"
        << ReadFile(dir / "sim.err");
    return seen;
  }

  struct Run {
    std::unique_ptr<engine_test::SimProcess> sim;
    std::unique_ptr<TFormDownload> window;
    Observed seen;
    nlohmann::json summary;  // the simulator's, once it has ended
  };

  // A whole download in a fresh window against a fresh simulator, run once; the status line
  // must end as `finalLine`.
  Run Download(const std::vector<std::string>& simOptions, bool library, const QString& finalLine) {
    Run r;
    r.sim = StartSim(simOptions);
    r.window = Window(library);
    r.seen = RunToTheEnd(*r.window);
    r.sim->Wait(std::chrono::seconds(30));
    const std::string out = ReadFile(dir / "sim.out");
    r.summary = test_support::LastSimSummary(out);
    EXPECT_EQ(r.window->StatusBarText->text().toStdString(), finalLine.toStdString()) << out;
    return r;
  }

  TempDir dir;
  std::string link = dir / "port";
  std::string containerPath = dir / "small.fwc";
  Container container;
  // A missed answer fails the run; the windows are widened so that only a fault misses one.
  test_support::ScaledAnswerWindows windows;
};

TEST_F(WindowDownloadTest, AWholeDownloadFillsTheBarsAndEndsWithThePortClosed) {
  NoticeRecorder notices;
  Run r = Download({}, false, "Download beendet");
  TFormDownload* w = r.window.get();

  EXPECT_TRUE(r.seen.linkShownWhileRunning);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.seen.maxBar[i], 100) << "bar " << i;
  EXPECT_EQ(w->ProgressBarFirmware->value(), 100);
  EXPECT_EQ(w->LabelInfoPreLoader->text(), "[0x000000..0x000030]");
  EXPECT_EQ(w->LabelInfoFlashLoader->text(), "[0x000400..0x000430]");
  EXPECT_EQ(w->LabelInfoFirmware->text(), "[0x008000..0x008030]");
  EXPECT_FALSE(w->pDownloadData->pComDrv->fOpen);
  ASSERT_TRUE(WaitFor([&] { return w->LabelProtokoll->text() == "keine Verbindung"; }));
  ASSERT_TRUE(WaitFor([&] { return w->LabelInfoComX->text().endsWith(": closed"); }));
  EXPECT_TRUE(w->ButtonStart->isEnabled());
  EXPECT_FALSE(w->ButtonStop->isEnabled());
  EXPECT_TRUE(notices.Boxes().empty());
  EXPECT_EQ(r.sim->Wait(std::chrono::seconds(30)), 0) << ReadFile(dir / "sim.err");
  EXPECT_EQ(r.summary.value("complete", false), true) << r.summary;
}

// The window's part of the 0xF8 rule (the engine tests hold the rule itself, the library
// tests the library build's failure): the program's run completes, both bars full.
TEST_F(WindowDownloadTest, EraseAnswer0xF8CompletesInTheProgram) {
  NoticeRecorder notices;
  Run r = Download({"--erase-answer", "0xF8"}, false, "Download beendet");
  EXPECT_FALSE(r.window->pDownloadData->pComDrv->fOpen);
  EXPECT_EQ(r.summary.value("stage", std::string("(no summary)")), "clock") << r.summary;
  EXPECT_EQ(r.summary["erase"]["answer"], "0xF8") << r.summary;
  EXPECT_EQ(r.window->ProgressBarFirmware->value(), 100);
  EXPECT_EQ(r.seen.maxBar[2], 100);
  EXPECT_TRUE(notices.Boxes().empty());
}

// Stop during the erase wait, which the simulator holds for 4 s: the engine notices the abort
// at the stage's last hand-over, before any firmware line.
TEST_F(WindowDownloadTest, StopAbortsTheRunWithoutAMessage) {
  NoticeRecorder notices;
  auto sim = StartSim({"--erase-answer", "late=4000"});
  auto w = Window(false);
  w->show();
  w->ButtonStart->click();
  // The flash loader's end-of-file record is line 4 of its 5 (the end marker counts): the
  // bar shows 80 % while the target erases.
  ASSERT_TRUE(WaitFor([&] { return w->ProgressBarFlashLoader->value() == 80 || !w->ThrdDownload; }))
      << ReadFile(dir / "sim.err");
  ASSERT_TRUE(w->ThrdDownload) << "ended before the erase: " << w->StatusBarText->text().toStdString() << "\n"
                               << ReadFile(dir / "sim.out");
  ASSERT_TRUE(w->ButtonStop->isEnabled());
  w->ButtonStop->click();
  ASSERT_TRUE(WaitFor([&] { return w->StatusBarText->text() == "Download abgebrochen" && !w->ThrdDownload; }))
      << w->StatusBarText->text().toStdString();
  EXPECT_EQ(w->ProgressBarFirmware->value(), 0);
  EXPECT_FALSE(w->pDownloadData->pComDrv->fOpen);
  EXPECT_TRUE(notices.Boxes().empty());
  sim->Wait(std::chrono::seconds(30));
  const nlohmann::json summary = test_support::LastSimSummary(ReadFile(dir / "sim.out"));
  // Stop ends the erase wait at once: the target is left erasing, no firmware line went out.
  EXPECT_EQ(summary.value("stage", std::string("(no summary)")), "erase") << summary;
  EXPECT_EQ(summary["firmware"]["lines"], 0) << summary;
}

}  // namespace
