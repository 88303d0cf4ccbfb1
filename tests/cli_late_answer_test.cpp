// The identification window of vantrel-cli download at its real length, as a process against
// vantrel-sim: an answer to the wake-up byte 40 ms late is read, one 70 ms late is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_tool.h"

namespace {

using namespace cli_test;

// The program that ships, not the tests' copy with the windows widened.
const std::string kRealCli = VANTREL_REAL_CLI_PATH;

struct LateWakeUp {
  const char* name;
  const char* answer;  // --wakeup-answer
  int exitCode;
  const char* lastLine;
};

class CliLateWakeUp : public ::testing::TestWithParam<LateWakeUp> {};

TEST_P(CliLateWakeUp, IsReadOnlyInsideTheFiftyMilliseconds) {
  const LateWakeUp& c = GetParam();
  TempDir dir;
  const Generated g = Generate(dir);
  WriteFile(dir / "cli.ini", kShortReset);
  const SimDownload d = DownloadToSim(kRealCli, kSim, dir.path(), g.container, {"--json", "--wakeup-answer", c.answer},
                                      {"--ini", dir / "cli.ini"}, dir / "trace.log");
  EXPECT_EQ(d.cli.exitCode, c.exitCode) << d.cli.out << d.cli.err << TraceErrors(dir / "trace.log");
  EXPECT_EQ(LastLine(d.cli.out), c.lastLine);
  if (c.exitCode == 0) {
    EXPECT_EQ(d.sim.exitCode, 0) << d.sim.err;
    // The line window is at its length too here: a line the program tried again on a busy
    // machine is its own rule at work, but the identification was read at once.
    EXPECT_FALSE(WakeUpUnanswered(dir / "trace.log")) << TraceErrors(dir / "trace.log");
  } else {
    EXPECT_TRUE(WakeUpUnanswered(dir / "trace.log")) << TraceErrors(dir / "trace.log");
    // The target answered, with the identification the container wants: the PC had stopped
    // listening.
    EXPECT_NE(d.sim.out.find("\"wakeup_answer\":\"0xC5\""), std::string::npos) << d.sim.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, CliLateWakeUp,
                         ::testing::Values(LateWakeUp{"FortyMillisecondsLate", "late=40", 0, kBeendet},
                                           LateWakeUp{"SeventyMillisecondsLate", "late=70", 1, kFehler}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
