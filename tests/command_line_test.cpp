// The one command-line reading of vantrel-cli's commands and vantrel-sim: help, version, a
// repeated option and an unknown one are treated alike by both programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"
#include "sim/SimOptions.h"
#include "support/cli_process.h"

namespace {

using cli_test::ProcessResult;

// What a command of the tool asks for: a file, a port, a flag.
const ArgRules kCommand{{"--port", "--ini"}, {"--json"}, 1, 1, {}, false};

// Turns the outcome of ParseArgs into a string, so that a test can compare it in one line.
// "(accepted)" stands for a command line that parsed; it equals no expected message, so a fault
// that goes unnoticed fails the comparison. An exception of another type passes through and fails
// the test.
std::string UsageMessage(const std::vector<std::string>& args, const ArgRules& rules) {
  try {
    ParseArgs(args, rules);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "(accepted)";
}

// The counterpart for vantrel-sim. ParseSimOptions takes no rules from the caller, so the rows
// meant for it must use the simulator's own option names.
std::string SimUsageMessage(const std::vector<std::string>& args) {
  try {
    ParseSimOptions(args);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(CommandLine, HelpAnywhereAmongTheOptionsWinsOverAnyFaultBesideIt) {
  // Each row holds a fault beside the help option, and both parsers read the same rows. "--port"
  // without its value, for example, is incomplete for kCommand and an unknown option for the
  // simulator.
  const std::vector<std::vector<std::string>> lines = {
      {"--bogus", "--help"}, {"--help", "--bogus"}, {"-h", "--port"}, {"a", "b", "c", "--help"},
      {"--json=1", "-h"},    {"--port", "x", "--port", "y", "--help"},
  };
  for (const auto& args : lines) {
    EXPECT_TRUE(ParseArgs(args, kCommand).help) << args.front();
    EXPECT_TRUE(ParseSimOptions(args).help) << args.front();
  }
}

TEST(CommandLine, HelpAfterTheEndOfOptionsOrAsAValueIsNoHelp) {
  // "x" takes the one positional place of kCommand. After "--" the text "--help" is a plain
  // argument, hence a second positional and one too many.
  EXPECT_EQ(UsageMessage({"x", "--", "--help"}, kCommand), "unexpected argument '--help'");
  // The next argument is the option's value, whatever it looks like.
  const ParsedArgs p = ParseArgs({"x", "--ini", "--help"}, kCommand);
  EXPECT_FALSE(p.help);
  EXPECT_EQ(p.Value("--ini"), "--help");
}

TEST(CommandLine, VersionOnlyWhereTheProgramOffersIt) {
  EXPECT_TRUE(ParseSimOptions({"--bogus", "--version"}).version);
  // With both options on the line, help is the one reported.
  EXPECT_TRUE(ParseSimOptions({"--help", "--version"}).help);
  // kCommand does not offer a version option, so "--version" is refused like any other unknown
  // name.
  EXPECT_EQ(UsageMessage({"x", "--version"}, kCommand), "unknown option --version");
  // A command whose --version is a value of its own (pack) keeps it.
  const ArgRules pack{{"--version"}, {}, 0, 0, {}, false};
  EXPECT_EQ(ParseArgs({"--version", "V1.0"}, pack).Value("--version"), "V1.0");
  // Even with the program's own version option switched on, a declared value option of the same
  // name comes first and still takes "V1.0".
  ArgRules offered = pack;
  offered.versionOption = true;
  EXPECT_EQ(ParseArgs({"--version", "V1.0"}, offered).Value("--version"), "V1.0");
}

TEST(CommandLine, AnOptionGivenTwiceIsRefusedUnlessItIsRepeatable) {
  // The separate and the "=" spelling count as the same option. "x" fills the required positional,
  // so the repetition is the one fault left to report.
  EXPECT_EQ(UsageMessage({"x", "--ini", "a", "--ini=b"}, kCommand), "--ini given twice");
  EXPECT_EQ(SimUsageMessage({"--erase-ms", "100", "--erase-ms", "200"}), "--erase-ms given twice");
  // Equal values do not excuse the repetition; the option name alone decides.
  EXPECT_EQ(SimUsageMessage({"--link", "a", "--link", "a"}), "--link given twice");
  // A flag twice says the same thing twice.
  EXPECT_TRUE(ParseArgs({"x", "--json", "--json"}, kCommand).Flag("--json"));
  EXPECT_TRUE(ParseSimOptions({"--once", "--once"}).once);
  // Repeatable: every value, in order.
  const SimOptions o = ParseSimOptions({"--line-fault", "flash:2:none", "--line-fault=firmware:5:0x15:1"});
  // An assertion that stops the test, because the next lines index both elements.
  ASSERT_EQ(o.lineFaults.size(), 2u);
  EXPECT_EQ(o.lineFaults[0].line, 2u);
  EXPECT_EQ(o.lineFaults[1].line, 5u);
  EXPECT_EQ(o.lineFaults[1].stage, Stage::Firmware);
}

TEST(CommandLine, BothProgramsNameTheSameFaultsAlike) {
  // Each row gives the same mistake in the option names of either program. The message is the part
  // common to both texts; where the names differ, as with "--port" and "--link", it leaves the
  // name out.
  const struct {
    std::vector<std::string> command, sim;
    std::string message;
  } cases[] = {
      {{"x", "--speed", "1"}, {"--speed", "1"}, "unknown option --speed"},
      {{"x", "--port"}, {"--link"}, "needs a value"},
      {{"x", "--json=yes"}, {"--once=yes"}, "takes no value"},
      {{"x", "y"}, {"y"}, "unexpected argument 'y'"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(UsageMessage(c.command, kCommand).find(c.message), std::string::npos) << c.message;
    EXPECT_NE(SimUsageMessage(c.sim).find(c.message), std::string::npos) << c.message;
  }
}

// The programs themselves: the same exit codes for the same kind of command line.
TEST(CommandLine, TheProgramsAnswerHelpVersionAndFaultsAlike) {
  const ProcessResult simHelp = cli_test::Run({VANTREL_SIM_PATH, "--bogus", "--help"});
  EXPECT_EQ(simHelp.exitCode, 0) << simHelp.err;
  // rfind with position 0 can match at the start alone, so this tests a prefix. The two programs
  // differ in the capital of "Usage", so the texts cannot be shared.
  EXPECT_EQ(simHelp.out.rfind("Usage: vantrel-sim", 0), 0u) << simHelp.out;
  const ProcessResult cliHelp = cli_test::Run({VANTREL_CLI_PATH, "download", "--bogus", "--help"});
  EXPECT_EQ(cliHelp.exitCode, 0) << cliHelp.err;
  EXPECT_EQ(cliHelp.out.rfind("usage: vantrel-cli download", 0), 0u) << cliHelp.out;

  const ProcessResult simVersion = cli_test::Run({VANTREL_SIM_PATH, "--version"});
  EXPECT_EQ(simVersion.exitCode, 0) << simVersion.err;
  // Compared whole: the version output is one line with nothing before or after it.
  EXPECT_EQ(simVersion.out, std::string("vantrel-sim ") + VANTREL_VERSION + "\n");
  const ProcessResult cliVersion = cli_test::Run({VANTREL_CLI_PATH, "--version"});
  EXPECT_EQ(cliVersion.out, std::string("vantrel-cli ") + VANTREL_VERSION + "\n");

  const ProcessResult simTwice = cli_test::Run({VANTREL_SIM_PATH, "--erase-ms", "1", "--erase-ms", "2"});
  // Exit code 2 marks a faulty command line, and the message goes to standard error.
  EXPECT_EQ(simTwice.exitCode, 2);
  EXPECT_NE(simTwice.err.find("--erase-ms given twice"), std::string::npos) << simTwice.err;
  const ProcessResult cliTwice = cli_test::Run({VANTREL_CLI_PATH, "ports", "--ini", "a", "--ini", "b"});
  EXPECT_EQ(cliTwice.exitCode, 2);
  EXPECT_NE(cliTwice.err.find("--ini given twice"), std::string::npos) << cliTwice.err;
}

}  // namespace
