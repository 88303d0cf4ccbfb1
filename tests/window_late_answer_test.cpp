// The identification window at its real length, through the download window against
// vantrel-sim: the wake-up byte answered 40 ms late ends the run as done, 70 ms late as
// failed with no answer to 0x00.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <memory>
#include <string>

#include "container/DateiName.h"
#include "platform/process.h"
#include "protocol/ResultCodes.h"
#include "support/answer_windows.h"
#include "support/engine_sim_run.h"
#include "support/notice_recorder.h"
#include "support/sim_launcher.h"
#include "support/window_support.h"
#include "ui/DlgDownload.h"

using namespace window_support;

namespace {

struct LateWakeUp {
  const char* name;
  const char* answer;  // --wakeup-answer
  const char* finalLine;
  int32_t code;  // the reason the run keeps (E_Ok: none)
};

class WindowLateWakeUp : public ::testing::TestWithParam<LateWakeUp> {
 protected:
  void SetUp() override { App(); }
  TempDir dir;
};

TEST_P(WindowLateWakeUp, IsReadOnlyInsideTheFiftyMilliseconds) {
  const LateWakeUp& c = GetParam();
  NoticeRecorder notices;
  const std::string link = dir / "port";
  const std::string container = Container().Write(dir / "small.fwc");
  engine_test::SimProcess sim(VANTREL_SIM_PATH, link,
                              {"--once", "--json", "--container", container, "--erase-ms", "100",
                               "--wakeup-answer", c.answer},
                              dir / "sim.out", dir / "sim.err");
  const std::string section = TDateiName(ExecutablePath()).GetName();
  WriteFile(dir / "window.ini", "[" + section + "]\r\n" + FastPortSettings(link) + "LastHexFile=" + container + "\r\n");
  TFormDownload w(nullptr, ProgramSetup{dir / "window.ini", ""});
  w.show();
  // The worker thread the window starts takes this thread's real-time priority.
  test_support::RealTimeThread realTime;
  w.ButtonStart->click();
  EXPECT_TRUE(WaitFor([&] {
    const QString line = w.StatusBarText->text();
    return !w.ThrdDownload && (line == "Download beendet" || line == "Download mit Fehler abgebrochen");
  })) << w.StatusBarText->text().toStdString();
  sim.Wait(std::chrono::seconds(30));
  const nlohmann::json summary = test_support::LastSimSummary(ReadFile(dir / "sim.out"));
  EXPECT_EQ(w.StatusBarText->text().toStdString(), c.finalLine) << summary;
  EXPECT_EQ(ErrorName(w.pDownloadData->Fehlergrund.Get().nCode), ErrorName(c.code));
  EXPECT_TRUE(notices.Boxes().empty()) << "no answer is no message box";
  // The target answered in both cases, with the identification the container wants.
  EXPECT_EQ(summary.value("wakeup_answer", std::string()), "0xC5") << summary;
}

INSTANTIATE_TEST_SUITE_P(
    Window, WindowLateWakeUp,
    ::testing::Values(LateWakeUp{"FortyMillisecondsLate", "late=40", "Download beendet", E_Ok},
                      LateWakeUp{"SeventyMillisecondsLate", "late=70", "Download mit Fehler abgebrochen", E_RxCpuId}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
