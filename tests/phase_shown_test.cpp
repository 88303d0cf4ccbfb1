// The step the engine reports, as both front ends show it: a whole download against the
// simulated target whose flash erase takes three seconds, once through the window's logic and
// once through vantrel-cli. Neither reads the step from the bars any more; both must see the
// erase and count its seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "container/DateiName.h"
#include "front/DownloadWindowLogic.h"
#include "platform/process.h"
#include "support/answer_windows.h"
#include "support/cli_tool.h"

namespace {

using namespace cli_test;
using namespace std::chrono_literals;

constexpr char kEraseMs[] = "3000";

uint64_t Now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

TEST(PhaseShown, AThreeSecondEraseIsCountedInTheWindowAndOnTheCommandLine) {
  TempDir dir;
  const Generated g = Generate(dir);
  Sim sim(kSim, dir.path(), {"--container", g.container, "--erase-ms", kEraseMs});
  ASSERT_TRUE(sim.Ready());

  {
    SCOPED_TRACE("window");
    test_support::ScaledAnswerWindows wide;  // this process is the PC side: see answer_windows.h
    const std::string section = TDateiName(ExecutablePath()).GetName();
    cli_test::WriteFile(dir / "window.ini", "[" + section + "]\r\nLastHexFile=" + g.container +
                                                "\r\nComDevice1=" + sim.Port() +
                                                "\r\ndwTimeRtsH0=150\r\ndwTimeRtsL=20\r\ndwTimeRtsH1=20\r\n");
    DownloadWindowLogic w(std::make_unique<TDownloadData>(ProgramSetup{dir / "window.ini", ""}), nullptr);
    std::set<std::string> lines;
    w.StatusTick(Now());
    w.Start();
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (w.ThrdDownload && std::chrono::steady_clock::now() < end) {
      w.StatusTick(Now());
      lines.insert(w.View().sStatusLine);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(w.View().sStatusLine, kBeendet);
    for (const char* seen : {"Download gestartet: Zielsystem wird zurückgesetzt \u2026 0 s",
                             "Download gestartet: Flash wird gelöscht \u2026 0 s",
                             "Download gestartet: Flash wird gelöscht \u2026 2 s"})
      EXPECT_EQ(lines.count(seen), 1u) << seen;
    EXPECT_EQ(lines.count("Download gestartet: Flash wird gelöscht \u2026 4 s"), 0u);
  }

  {
    SCOPED_TRACE("command line");
    cli_test::WriteFile(dir / "cli.ini", kShortReset);
    const ProcessResult r = cli_test::Run({kCli, "download", g.container, "--port", sim.Port(), "--ini", dir / "cli.ini"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), kBeendet);
    // Without a terminal: a line when the erase begins and at each of its seconds.
    for (const char* seen : {"\nFlash wird gelöscht \u2026 0 s\n", "\nFlash wird gelöscht \u2026 1 s\n",
                             "\nFlash wird gelöscht \u2026 2 s\n"})
      EXPECT_NE(r.out.find(seen), std::string::npos) << seen << r.out;
    EXPECT_EQ(r.out.find("Flash wird gelöscht \u2026 4 s"), std::string::npos) << r.out;
    // The erase comes after the pre-loader and before the firmware's end.
    const size_t erase = r.out.find("Flash wird gelöscht");
    EXPECT_LT(r.out.find("Pre-Loader 100%"), erase) << r.out;
    EXPECT_LT(erase, r.out.find("Firmware 100%")) << r.out;
  }
  sim.Stop();
}

}  // namespace
