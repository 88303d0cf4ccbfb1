// Whole downloads through the download window against vantrel-sim on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "platform/process.h"
#include "container/DateiName.h"
#include "settings/Profile.h"
#include "support/engine_sim_run.h"
#include "support/notice_recorder.h"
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
    options.insert(options.end(), {"--once", "--container", containerPath, "--erase-ms", "200"});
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

  // Starts the run and samples the window until the status line shows `finalLine`.
  Observed RunUntil(TFormDownload& w, const QString& finalLine) {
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
    EXPECT_TRUE(WaitFor([&] { return w.StatusBarText->text() == finalLine && !w.ThrdDownload; }))
        << "status line: " << w.StatusBarText->text().toStdString() << "\n"
        << ReadFile(dir / "sim.err");
    return seen;
  }

  TempDir dir;
  std::string link = dir / "port";
  std::string containerPath = dir / "small.fwc";
  Container container;
};

TEST_F(WindowDownloadTest, AWholeDownloadFillsTheBarsAndEndsWithThePortClosed) {
  NoticeRecorder notices;
  auto sim = StartSim({});
  auto w = Window(false);
  const Observed seen = RunUntil(*w, "Download beendet");

  EXPECT_TRUE(seen.linkShownWhileRunning);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(seen.maxBar[i], 100) << "bar " << i;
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
  EXPECT_EQ(sim->Wait(std::chrono::seconds(30)), 0) << ReadFile(dir / "sim.err");
}

// The erase report 0xF8 is taken by the program and refused by the library.
TEST_F(WindowDownloadTest, EraseAnswer0xF8CompletesInTheProgramAndFailsInTheLibrary) {
  struct Case {
    bool library;
    const char* finalLine;
  } cases[] = {{false, "Download beendet"}, {true, "Download mit Fehler abgebrochen"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library ? "library" : "program");
    NoticeRecorder notices;
    auto sim = StartSim({"--erase-answer", "0xF8"});
    auto w = Window(c.library);
    RunUntil(*w, c.finalLine);
    EXPECT_FALSE(w->pDownloadData->pComDrv->fOpen);
  }
}

TEST_F(WindowDownloadTest, StopAbortsTheRunWithoutAMessage) {
  NoticeRecorder notices;
  auto sim = StartSim({"--erase-answer", "late=3000"});
  auto w = Window(false);
  w->show();
  w->ButtonStart->click();
  ASSERT_TRUE(WaitFor([&] { return w->ProgressBarFlashLoader->value() == 100; })) << ReadFile(dir / "sim.err");
  ASSERT_TRUE(w->ButtonStop->isEnabled());
  w->ButtonStop->click();
  ASSERT_TRUE(WaitFor([&] { return w->StatusBarText->text() == "Download abgebrochen" && !w->ThrdDownload; }));
  EXPECT_LT(w->ProgressBarFirmware->value(), 100);
  EXPECT_FALSE(w->pDownloadData->pComDrv->fOpen);
  EXPECT_TRUE(notices.Boxes().empty());
}

}  // namespace
