// The bash completion of vantrel-cli and vantrel-sim, run by bash with bash-completion's own
// helpers, in a folder of sample files and with a made-up /dev.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_process.h"

namespace {

using cli_test::ProcessResult;
using cli_test::TempDir;

// Holds one completion file per program, named like the program itself; the test builds the path
// from the first word of the line.
const std::string kCompletionDir = VANTREL_COMPLETION_DIR;
// Serves the check whether the test can run at all. The harness script sources the same path as
// literal text, so the two must be changed together.
const char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

// Completes the last word of $2 with the completion file $1, as bash does on Tab, and prints
// one candidate a line.
const char kHarness[] = R"(
source /usr/share/bash-completion/bash_completion
source "$1"
compopt() { :; }  # only valid while bash itself completes
line=$2
read -ra COMP_WORDS <<<"$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
func=$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\) .*/\1/')
"$func" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

// Collects the candidates as a set, so their order and repetitions do not count. Blank lines are
// dropped because printf in the harness prints one empty line when COMPREPLY is empty; that must
// read as no candidates.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.insert(line);
  return lines;
}

// The same list is expected for --baud of vantrel-cli and for --wire-baud of vantrel-sim.
const std::set<std::string> kRates = {"110",   "300",   "600",   "1200",   "2400",
                                      "4800",  "9600",  "14400", "19200",  "38400",
                                      "56000", "57600", "115200", "128000", "256000"};

TEST(Completion, CommandsOptionsFilesPortsAndRates) {
  if (::access(kBashCompletion, R_OK) != 0) GTEST_SKIP() << "bash-completion is not installed";
  TempDir dir;
  const std::string dev = dir / "dev";
  // mkdir creates one level at a time, so each parent stands before its children in the list.
  for (const std::string& d :
       {dev, dev + "/serial", dev + "/serial/by-id", dev + "/serial/by-path", dir / "work", dir / "work/sub"})
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0) << d;
  // "null" and "notes.txt" are decoys: they appear in no expected set, so a completion that offers
  // each file it finds fails.
  for (const std::string& f : {dev + "/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0", dev + "/ttyUSB0",
                               dev + "/ttyS0", dev + "/null", dir / "work/a.fwc", dir / "work/notes.txt",
                               dir / "work/line.ini", dir / "work/app.hex", dir / "work/image.bin"})
    cli_test::WriteFile(f, "");
  const std::string byId = dev + "/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0";
  // The colons matter: they are word breaks for Readline. For a word ending in "usb-0:1" the
  // candidate must be "1.2:1.0-port0", not the whole path.
  const std::string byPath = dev + "/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0";
  cli_test::WriteFile(byPath, "");

  // A blank at the end of the line asks for a new word: "vantrel-cli " gives the words
  // "vantrel-cli" and "", with COMP_CWORD 1. Without the blank the last word is completed.
  struct Case {
    std::string line;
    std::set<std::string> expected;  // exactly these candidates
  } cases[] = {
      {"vantrel-cli ", {"info", "download", "ports", "pack", "--help", "--version"}},
      {"vantrel-cli download a.fwc --p", {"--port"}},
      {"vantrel-cli ports --", {"--ini", "--json", "--help"}},
      {"vantrel-cli info ", {"a.fwc", "sub"}},
      {"vantrel-cli download --port /dev/x a.fwc --ini ", {"line.ini", "sub"}},
      {"vantrel-cli download a.fwc --port ", {byId, byPath, dev + "/ttyUSB0", dev + "/ttyS0"}},
      {"vantrel-cli download a.fwc --port " + dev + "/serial/by-p", {byPath}},
      // Readline replaces only what follows the word's last colon.
      {"vantrel-cli download a.fwc --port " + dev + "/serial/by-path/pci-0000:00:14.0-usb-0:1", {"1.2:1.0-port0"}},
      {"vantrel-cli download a.fwc --port " + dev + "/ttyU", {dev + "/ttyUSB0"}},
      {"vantrel-cli download a.fwc --port COM", {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}},
      {"vantrel-cli download a.fwc --baud ", kRates},
      {"vantrel-cli download a.fwc --baud=1152", {"115200"}},
      {"vantrel-cli pack --firmware ", {"app.hex", "sub"}},
      {"vantrel-cli pack -o ", {"a.fwc", "sub"}},
      {"vantrel-sim --container ", {"a.fwc", "sub"}},
      {"vantrel-sim --image-out ", {"app.hex", "image.bin", "sub"}},
      {"vantrel-sim --wire-baud ", kRates},
      {"vantrel-sim --line-fault ", {"flash:", "firmware:"}},
      {"vantrel-sim --on", {"--once"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string file = kCompletionDir + "/" + c.line.substr(0, c.line.find(' '));
    cli_test::ChildOptions options;
    // The expected file names are relative, so bash must run inside the sample folder.
    options.workDir = dir / "work";
    // env hands the made-up device folder to the completion through _vantrel_dev. After "-c" and
    // the script, the first argument becomes $0; "harness" fills that place so that the completion
    // file is $1 and the line is $2.
    const ProcessResult r = cli_test::Run(
        {"/usr/bin/env", "_vantrel_dev=" + dev, "/bin/bash", "-c", kHarness, "harness", file, c.line}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The exit code is that of the script's last command, the printf, so an error inside the
    // completion function may show up on standard error alone.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out), c.expected) << r.out;
  }
}

}  // namespace
