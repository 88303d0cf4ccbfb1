// vantrel-cli with careless and hostile command lines: one file named in two roles, files that
// are no settings, no HEX file or no serial port, a full disk under the report and the log,
// settings the run reads otherwise than they are written, and output nobody can read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/cli_tool.h"
#include "support/engine_container.h"
#include "support/serial_test_pty.h"

namespace {

using cli_test::kCli;
using cli_test::kFehler;
using cli_test::kSim;
using cli_test::ProcessResult;
using cli_test::TempDir;

// Steps on by one character after each hit, so overlapping matches count too: "aa" is found twice
// in "aaa". The callers search for whole messages to prove that a note was given exactly once,
// which a plain find could not tell from a repeated one.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The command line run by a shell that first limits the size of every file the tool writes:
// a full disk without filling one.
std::vector<std::string> WithFileSizeLimit(size_t blocks512, const std::vector<std::string>& argv) {
  // `ulimit -f` counts in blocks of 512 bytes, so 2 means 1024 bytes. After `-c` and the script,
  // the shell takes argv[0] as `$0` and the rest as `$@`, which keeps arguments with blanks whole.
  // `exec` puts the tool in the shell's place, so the exit code or signal the test sees is the
  // tool's own. argv must hold at least the program.
  std::vector<std::string> shell = {"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks512) + " && exec \"$0\" \"$@\""};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return shell;
}

// The members are built in the order they stand: `dir` has to come first because both paths are
// made from it, and `text` before the constructor body, which writes it out. `text` also stays as
// the reference the tests compare the container with after a run.
struct Files {
  TempDir dir;
  std::string container = dir / "app.fwc";
  std::string ini = dir / "cli.ini";
  std::string text = engine_test::ContainerText(engine_test::SmallContainer());
  Files() {
    cli_test::WriteFile(container, text);
    cli_test::WriteFile(ini, "[vantrel-cli]\nBaud=38400\n");
  }
};

// ---- one file in two roles ----

TEST(CliCareless, OneFileInTwoRolesIsRefusedBeforeAnythingIsTouched) {
  Files f;
  const std::string iniText = cli_test::ReadFile(f.ini);
  // A hard link has a path of its own and nothing in it that points to the other name, so
  // comparing path texts or resolving links cannot find it out; only the identity of the file on
  // disk can. The symbolic link in the next line holds a relative target, which is resolved from
  // the folder the link lies in.
  ASSERT_EQ(::link(f.container.c_str(), (f.dir / "hard.fwc").c_str()), 0);
  ASSERT_EQ(::symlink("app.fwc", (f.dir / "soft.fwc").c_str()), 0);
  ::mkdir((f.dir / "sub").c_str(), 0755);
  // The cases range from equal paths to files that do not exist yet. For `sub/../out.txt` there is
  // no file on disk to compare, so the two spellings must be recognised as one place by their
  // folder; `sub` is created above so that this path resolves at all.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string created;  // a file that must not appear
  } cases[] = {
      {"log is the container", {"--log", f.container}, ""},
      {"log is the container through a hard link", {"--log", f.dir / "hard.fwc"}, ""},
      {"log is the container through a symbolic link", {"--log", f.dir / "soft.fwc"}, ""},
      {"log is the settings file", {"--log", f.ini}, ""},
      {"report is the container", {"--report", f.container}, ""},
      {"log and report are one new file", {"--log", f.dir / "out.txt", "--report", f.dir / "sub/../out.txt"},
       f.dir / "out.txt"},
      {"a station's log is the report", {"--port", "/dev/null", "--log", f.dir / "x", "--report", f.dir / "x.2"},
       f.dir / "x.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kCli, "download", f.container, "--port", f.dir / "no-port", "--ini", f.ini};
    // The options come after a `--port` that is already there. The last case adds another one,
    // which makes two stations; the second station's log is then `x.2`, derived from `--log x`,
    // and that is the name given to the report.
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const ProcessResult r = cli_test::Run(argv);
    // Exit code 2 marks a command line refused before the run. The port does not exist, so a run
    // that got past the check would end with 1 instead, and the test would notice.
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cli_test::ReadFile(f.container), f.text);
    EXPECT_EQ(cli_test::ReadFile(f.ini), iniText);
    if (!c.created.empty()) {
      EXPECT_FALSE(cli_test::Exists(c.created));
    }
  }
}

TEST(CliCareless, PackNeverWritesOverOneOfItsInputs) {
  TempDir dir;
  // A data record at address 0x10 and the end record make a complete HEX text. All three inputs
  // get the same one, so a single string serves to check each of them afterwards.
  const std::string hex = engine_test::HexRecord(0, 0x10, {1, 2, 3}) + "\n" + engine_test::EofRecord() + "\n";
  for (const char* name : {"pre.hex", "flash.hex", "fw.hex"}) cli_test::WriteFile(dir / name, hex);
  ASSERT_EQ(::symlink("fw.hex", (dir / "fw-link.hex").c_str()), 0);
  // One input is named as it is, one with a `./` in its path and one through a symbolic link. The
  // output has to be compared with every input, not just the firmware: the second case hits the
  // preloader.
  for (const std::string& out : {dir / "fw.hex", dir / "./pre.hex", dir / "fw-link.hex"}) {
    SCOPED_TRACE(out);
    const ProcessResult r = cli_test::Run({kCli, "pack", "--device", "1", "--version", "1", "--cpu-id", "0xC5",
                                           "--ident-nr", "1", "--preloader", dir / "pre.hex", "--flashloader",
                                           dir / "flash.hex", "--firmware", dir / "fw.hex", "-o", out});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    // All inputs are read back, since opening the output for writing would already empty the one
    // it names, even if pack failed later.
    for (const char* name : {"pre.hex", "flash.hex", "fw.hex"}) EXPECT_EQ(cli_test::ReadFile(dir / name), hex);
  }
}

// ---- pack's inputs that are no files ----

TEST(CliCareless, PackNamesAnInputThatIsNoFileAndDoesNotWait) {
  TempDir dir;
  const std::string hex = engine_test::HexRecord(0, 0x10, {1, 2, 3}) + "\n" + engine_test::EofRecord() + "\n";
  cli_test::WriteFile(dir / "ok.hex", hex);
  // Opening a FIFO for reading blocks until somebody opens it for writing, and here nobody does.
  // `/dev/zero` is the opposite trap: it opens at once and never ends. The input must therefore be
  // judged by its kind before it is read; the 20 s limit of the run turns a hang into a failed
  // test.
  ASSERT_EQ(::mkfifo((dir / "fifo.hex").c_str(), 0644), 0);
  struct Case {
    std::string input, reason;
  } cases[] = {{dir / "fifo.hex", "a pipe or FIFO, not a file; pack reads HEX files only"},
               {"/dev/zero", "a device, not a file; pack reads HEX files only"},
               {dir.path(), "Is a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const ProcessResult r = cli_test::Run({kCli, "pack", "--device", "1", "--version", "1", "--cpu-id", "0xC5",
                                           "--ident-nr", "1", "--preloader", dir / "ok.hex", "--flashloader",
                                           c.input, "--firmware", dir / "ok.hex", "-o", dir / "out.fwc"},
                                          {}, std::chrono::seconds(20));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The whole error text is compared, so exactly one message may appear, and it has to name the
    // input at fault, although the other two are in order.
    EXPECT_EQ(r.err, "vantrel-cli pack: " + c.input + ": " + c.reason + "\n");
    EXPECT_FALSE(cli_test::Exists(dir / "out.fwc"));
  }
}

// ---- settings files that are none ----

const std::string kIsAContainer =
    "it is a firmware container, not settings: line 6 is a HEX record of the section \"#Start PreLoader\" of line 5";

// Puts a zero byte after each character, which is UTF-16 little-endian for ASCII only: "[v"
// becomes 5B 00 76 00. The `'\0'` is added as a character; as a string literal it would add
// nothing.
std::string Utf16Le(const std::string& ascii, bool byteOrderMark) {
  std::string out = byteOrderMark ? "\xFF\xFE" : "";
  for (char c : ascii) out += std::string(1, c) + '\0';
  return out;
}

// What an editor of settings writes is settings, whatever a comment names; what none writes is
// refused with the line or offset that tells it.
TEST(CliCareless, ASettingsFileIsJudgedByWhatItHolds) {
  Files f;
  // The offsets expected below rest on the length of this text: 15 bytes for the first line and 12
  // for the second, with their CR LF, make 27. The NUL after "Port=1" is then at 27 + 6 = 33 and
  // the escape byte after "x=" at 27 + 2 = 29. A change here moves both.
  const std::string settings = "[vantrel-cli]\r\nBaud=38400\r\n";
  const struct {
    const char* name;
    std::string text;
    std::string reason;  // "" = taken as settings
  } cases[] = {
      {"comments and lines that name the container's markers",
       "; #Start Firmware\n#Start PreLoader\n#Ende\n#Device=1\n" + settings, ""},
      {"a form feed and a vertical tab between sections", "[other]\nx=1\n\f\v\n" + settings, ""},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + settings, ""},
      {"UTF-16 with its byte-order mark", Utf16Le(settings, true),
       "it is UTF-16 text (little-endian, by its byte-order mark), which settings are not read as; save it as UTF-8"},
      {"UTF-16 without one", Utf16Le(settings, false),
       "it is UTF-16 text (little-endian), which settings are not read as; save it as UTF-8"},
      {"a NUL byte in a value", settings + std::string("Port=1\0\n", 8),
       "it holds binary bytes, not settings: byte 0x00 at offset 33"},
      {"an escape byte", settings + "x=\x1B[2J\n", "it holds binary bytes, not settings: byte 0x1B at offset 29"},
      {"a container", f.text, kIsAContainer},
      {"a HEX file", ":0400000001020304F2\n:00000001FF\n", "it is an Intel HEX file, not settings: line 1 is a HEX record"},
  };
  // UTF-16 without a byte-order mark is full of NUL bytes, yet its case expects the UTF-16
  // message, so that test has to come before the one for binary bytes. The first case has the
  // container's markers but no HEX record after them, and that is what keeps it settings.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cli_test::WriteFile(f.ini, c.text);
    const ProcessResult r =
        cli_test::Run({kCli, "download", f.container, "--port", f.dir / "no-port", "--ini", f.ini});
    // The missing port separates the outcomes: accepted settings let the run go on until it fails
    // at the port with 1, refused ones end it with 2.
    if (c.reason.empty()) {
      EXPECT_EQ(r.exitCode, 1) << "the run goes as far as the port: " << r.err;
      EXPECT_EQ(r.err.find("not settings"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_EQ(r.err, "vantrel-cli: cannot read the settings file " + f.ini + ": " + c.reason + "\n");
      EXPECT_EQ(cli_test::ReadFile(f.ini), c.text) << "left as it was";
    }
  }
}

TEST(CliCareless, ASettingsFileThatIsNoneIsRefusedAndKept) {
  Files f;
  // The literal is split because `\x7f` would otherwise take the E of "ELF" as a further hex
  // digit. The length 10 is given since the text ends in three zero bytes, at which a plain C
  // string would stop.
  const std::string binary("\x7f" "ELF\x02\x01\x01\0\0\0", 10);
  cli_test::WriteFile(f.dir / "tool.bin", binary);
  struct Case {
    const char* name;
    std::string ini;
    std::string reason;
    bool byEnvironment = false;
  } cases[] = {
      {"a container", f.container, kIsAContainer},
      {"a binary", f.dir / "tool.bin", "it holds binary bytes, not settings: byte 0x7F at offset 0"},
      {"a container by VANTREL_INI", f.container, kIsAContainer, true},
      {"in a folder that does not exist", f.dir / "none/cli.ini", "the folder " + f.dir / "none/ does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kCli, "download", f.container, "--port", f.dir / "no-port"};
    // `env` sets the variable for the tool alone and leaves the test's own environment as it is.
    // This case gets no `--ini`, so the path can only have come from the variable.
    if (c.byEnvironment) argv.insert(argv.begin(), {"/usr/bin/env", "VANTREL_INI=" + c.ini});
    else argv.insert(argv.end(), {"--ini", c.ini});
    const ProcessResult r = cli_test::Run(argv);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.ini + ": " + c.reason + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "refused before the run";
  }
  // A tool that stores settings could have written into the file it was pointed at, or created the
  // missing folder for it. Neither may happen to a path that was refused.
  EXPECT_EQ(cli_test::ReadFile(f.container), f.text);
  EXPECT_EQ(cli_test::ReadFile(f.dir / "tool.bin"), binary);
  EXPECT_FALSE(cli_test::Exists(f.dir / "none"));
}

// ---- settings read otherwise than written ----

TEST(CliCareless, ASettingTheRunChangesIsSaidOnceWithItsKeyAndFile) {
  Files f;
  cli_test::WriteFile(f.ini,
                      "[vantrel-cli]\nBaud=9600abc\ndwTimeRtsH0=-1\ndwTimeRtsL=100\ndwDtrFrequenz=0\n");
  const ProcessResult r = cli_test::Run(
      {kCli, "download", f.container, "--port", f.dir / "no-port", "--ini", f.ini, "--log", f.dir / "t.log"});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string trace = cli_test::ReadFile(f.dir / "t.log");
  // Baud keeps its leading digits, 9600 of "9600abc", while the two times are raised to their
  // lower limits, -1 to 0 and 0 to 1. Only these two notes say "and stored so".
  for (const std::string& note : {"the setting Baud=9600abc in " + f.ini + " is taken as 9600",
                                  "the setting dwTimeRtsH0=-1 in " + f.ini + " is taken as 0 and stored so",
                                  "the setting dwDtrFrequenz=0 in " + f.ini + " is taken as 1 and stored so"}) {
    // Counted rather than searched for, in the error output and in the trace alike: each place
    // must have the note, and neither may have it twice.
    EXPECT_EQ(Count(r.err, note), 1u) << note << "\n" << r.err;
    EXPECT_EQ(Count(trace, note), 1u) << note;
  }
  EXPECT_EQ(Count(r.err, "dwTimeRtsL"), 0u) << "a value read as written is not mentioned";

  cli_test::WriteFile(f.ini, "[vantrel-cli]\nBaud=abc\n");
  const ProcessResult abc = cli_test::Run({kCli, "download", f.container, "--port", f.dir / "no-port", "--ini", f.ini});
  // Without leading digits the value becomes 0. The line break belongs to the expected text: it
  // proves that nothing such as "and stored so" follows.
  EXPECT_NE(abc.err.find("the setting Baud=abc in " + f.ini + " is taken as 0\n"), std::string::npos) << abc.err;
  // --baud overrides the setting, so there is nothing to say about it.
  const ProcessResult given =
      cli_test::Run({kCli, "download", f.container, "--port", f.dir / "no-port", "--ini", f.ini, "--baud", "9600"});
  EXPECT_EQ(Count(given.err, "Baud=abc"), 0u) << given.err;
}

// ---- ports that are no serial ports ----

TEST(CliCareless, APortThatIsNoSerialPortIsCalledWhatItIs) {
  Files f;
  const std::string socketPath = f.dir / "sock";
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than `sun_path`, not just as long, so that a zero byte is left behind
  // it. `addr` was zeroed, so the copy below needs no terminator of its own.
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), addr.sun_path);
  // `bind` alone creates the socket's entry in the file system; nobody has to listen on it for the
  // tool to find a socket there.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::mkdir((f.dir / "folder").c_str(), 0755);
  cli_test::WriteFile(f.dir / "plain", "x");
  const std::pair<std::string, std::string> cases[] = {{f.dir / "folder", "a folder, not a serial port"},
                                                       {socketPath, "a socket, not a serial port"},
                                                       {f.dir / "plain", "a file, not a serial port"},
                                                       {"/dev/null", "a device that is not a serial port"}};
  for (const auto& [port, what] : cases) {
    SCOPED_TRACE(port);
    const ProcessResult r = cli_test::Run({kCli, "download", f.container, "--port", port, "--ini", f.ini});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("vantrel-cli: " + port + ": " + what + "\n"), std::string::npos) << r.err;
    // This is the system's text for a terminal call on something that is no terminal. Its absence
    // shows that the kind of the file is reported instead of the failed call.
    EXPECT_EQ(r.err.find("Inappropriate ioctl"), std::string::npos) << r.err;
  }
  // A station's table and report keep the same reason, in the system's words.
  const ProcessResult station = cli_test::Run({kCli, "download", f.container, "--port", f.dir / "plain", "--port",
                                               f.dir / "folder", "--ini", f.ini, "--report", f.dir / "r.jsonl"});
  // Two ports make a run with stations, whose reasons go to the table on the output and to the
  // report. The expected texts start at the last part of the path, so the temporary folder's name
  // does not matter.
  EXPECT_EQ(station.exitCode, 1);
  for (const std::string& text : {station.out, cli_test::ReadFile(f.dir / "r.jsonl")}) {
    EXPECT_NE(text.find("plain): eine Datei, keine serielle Schnittstelle (E_Error)"), std::string::npos) << text;
    EXPECT_NE(text.find("folder): ein Ordner, keine serielle Schnittstelle (E_Error)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Inappropriate ioctl"), std::string::npos) << text;
  }
  ::close(s);
}

TEST(CliCareless, ControlCharactersOfAPortNameDoNotReachTheTerminal) {
  Files f;
  // Sent raw, ESC [2J would clear the user's screen. The name has to come out as the visible text
  // `\x1B` instead.
  const std::string port = f.dir / "no\x1b[2Jport";
  for (const std::vector<std::string>& ports :
       {std::vector<std::string>{"--port", port}, std::vector<std::string>{"--port", port, "--port", "/dev/null"}}) {
    std::vector<std::string> argv = {kCli, "download", f.container, "--ini", f.ini};
    argv.insert(argv.end(), ports.begin(), ports.end());
    const ProcessResult r = cli_test::Run(argv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    // A single port and several ports need not report on the same stream, so the readable form is
    // looked for in both together, while the raw byte is excluded from each.
    EXPECT_NE((r.err + r.out).find("no\\x1B[2Jport"), std::string::npos) << r.err << r.out;
  }
}

// ---- the report and the log on a full disk ----

TEST(CliCareless, AReportRecordIsWholeOnALineOfItsOwnOrTheRunFails) {
  Files f;
  const std::string report = f.dir / "runs.jsonl";
  // What an earlier run left half written.
  const std::string fragment = "{\"start\": \"2026-01-01T00:00:00\", \"port\": \"" + std::string(700, 'x');
  // The fragment is 742 bytes long, 42 up to the port's opening quote and 700 times x, and has no
  // line break at its end. With the limit of 2 blocks, 1024 bytes, 282 are left for the line break
  // and the record, which is too little for a whole one.
  cli_test::WriteFile(report, fragment);
  cli_test::WriteFile(f.ini, cli_test::kShortReset);

  // A successful download whose record does not fit fails, and leaves the file as it was.
  cli_test::Sim sim(kSim, f.dir.path(), {"--container", f.container, "--once", "--erase-ms", "100"});
  ASSERT_TRUE(sim.Ready());
  const ProcessResult full = cli_test::Run(WithFileSizeLimit(
      2, {kCli, "download", f.container, "--port", sim.Port(), "--ini", f.ini, "--report", report}));
  sim.Stop();
  // The exit code is 1 although the last line of the output reports success: a run whose record is
  // lost may not look complete to a script that relies on the report. The message with the
  // system's reason can only appear if the tool outlives the signal that exceeding the limit
  // raises.
  EXPECT_EQ(full.exitCode, 1) << full.out << full.err;
  EXPECT_NE(full.err.find("vantrel-cli: cannot write the report file " + report + ": File too large"),
            std::string::npos)
      << full.err;
  EXPECT_EQ(cli_test::ReadFile(report), fragment) << "no torn record is left behind";
  EXPECT_EQ(cli_test::LastLine(full.out), cli_test::kBeendet) << "the download itself succeeded";

  // The next record starts on a line of its own.
  const ProcessResult next =
      cli_test::Run({kCli, "download", f.container, "--port", f.dir / "no-port", "--ini", f.ini, "--report", report});
  EXPECT_EQ(next.exitCode, 1);
  const std::string text = cli_test::ReadFile(report);
  // `rfind` from position 0 tests whether the text starts this way. The old fragment stays, closed
  // with a line break, so only that one line is unreadable and not the new record as well.
  ASSERT_EQ(text.rfind(fragment + "\n", 0), 0u) << text;
  const std::string record = text.substr(fragment.size() + 1);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(record.back(), '\n');
  // Parsing everything after the fragment throws unless it is exactly one JSON value, so this also
  // shows that the failed run before added nothing.
  const nlohmann::json j = nlohmann::json::parse(record);
  EXPECT_EQ(j["outcome"], "failed");
}

TEST(CliCareless, ATraceLogThatCannotBeWrittenIsSaidOnce) {
  Files f;
  // Room for the log's first lines, not for the run's.
  const ProcessResult r = cli_test::Run(WithFileSizeLimit(
      1, {kCli, "download", f.container, "--port", f.dir / "no-port", "--ini", f.ini, "--log", f.dir / "t.log"}));
  // By default, writing past the limit ends the process with a signal. The tool has to take it as
  // an ordinary write error, or the run would break off in the middle.
  EXPECT_EQ(r.signal, 0) << "not ended by the size limit's signal";
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // Many trace lines fail to be written after the first 512 bytes, but the user is told once. The
  // run goes on without its log and still prints its result as the last line.
  EXPECT_EQ(Count(r.err, "cannot write the log file " + f.dir / "t.log"), 1u) << r.err;
  EXPECT_EQ(cli_test::LastLine(r.out), kFehler);
}

TEST(CliCareless, AReportThroughALinkThatLeadsNowhereIsRefused) {
  Files f;
  // The link is made before the folder it leads into, which the system allows. The folder then
  // exists and only the file is missing, so opening the report for writing would create it at the
  // far end; the last check shows that this did not happen.
  ASSERT_EQ(::symlink((f.dir / "elsewhere/runs.jsonl").c_str(), (f.dir / "runs.jsonl").c_str()), 0);
  ::mkdir((f.dir / "elsewhere").c_str(), 0755);
  const ProcessResult r = cli_test::Run(
      {kCli, "download", f.container, "--port", f.dir / "no-port", "--ini", f.ini, "--report", f.dir / "runs.jsonl"});
  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_NE(r.err.find("a symbolic link to a file that does not exist"), std::string::npos) << r.err;
  EXPECT_FALSE(cli_test::Exists(f.dir / "elsewhere/runs.jsonl"));
}

// ---- info and ports ----

TEST(CliCareless, InfoJsonSaysWhyTheScanFailed) {
  Files f;
  std::string broken = f.text;
  // Cuts the container at its last `#Ende`, so the final section never closes while everything
  // before it stays valid.
  broken.resize(broken.rfind("#Ende\n"));
  cli_test::WriteFile(f.dir / "broken.fwc", broken);
  const ProcessResult r = cli_test::Run({kCli, "info", f.dir / "broken.fwc", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  // The whole output is parsed, so even a failed scan must leave nothing but JSON there.
  const nlohmann::json j = nlohmann::json::parse(r.out);
  ASSERT_TRUE(j.contains("error")) << r.out;
  EXPECT_NE(j["error"].get<std::string>().find("Fehler beim lesen der Hex-Datei!"), std::string::npos) << r.out;

  // A container that is downloadable carries no error.
  const ProcessResult good = cli_test::Run({kCli, "info", f.container, "--json"});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_FALSE(nlohmann::json::parse(good.out).contains("error"));
}

TEST(CliCareless, InfoNamesTheRecordsTheDownloadDoesNotSend) {
  TempDir dir;
  engine_test::ContainerParts p = engine_test::SmallContainer();
  const std::string startSegment = engine_test::HexRecord(3, 0, {0x00, 0x00, 0x10, 0x00});
  p.firmware.insert(p.firmware.begin(), {startSegment, startSegment});
  p.firmware.insert(p.firmware.begin() + 3, engine_test::HexRecord(5, 0, {0x00, 0x00, 0x10, 0x00}));
  p.flashLoader.insert(p.flashLoader.begin() + 1, engine_test::HexRecord(6, 0, {}));
  cli_test::WriteFile(dir / "c.fwc", engine_test::ContainerText(p));
  const ProcessResult r = cli_test::Run({kCli, "info", dir / "c.fwc"});
  // The download passes over them and succeeds, so info does not refuse; it says so.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Comparing the full text also fixes the order, flash loader before firmware, and the grouping:
  // two records of one type share a note that names the first line, a single one is given with its
  // own line.
  EXPECT_EQ(r.err,
            "vantrel-cli info: note: Flash-Loader: a record of a type Intel HEX does not know (type 06) in line 2 "
            "of the section is not sent to the device\n"
            "vantrel-cli info: note: Firmware: 2 of the kind start address record (type 03), the first in line 1 "
            "of the section, are not sent to the device\n"
            "vantrel-cli info: note: Firmware: a start address record (type 05) in line 4 of the section is not "
            "sent to the device\n");
}

TEST(CliCareless, OutputThatCannotBeWrittenFailsInfoAndPorts) {
  Files f;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", f.container}, std::vector<std::string>{"info", f.container, "--json"},
        std::vector<std::string>{"ports", "--ini", f.ini}}) {
    SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[2] : ""));
    // Every write to `/dev/full` fails as on a full disk. Output is usually buffered, so the
    // failure may not show until the buffer is flushed at the end; a tool that does not check
    // there would exit with 0.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = cli_test::Run(argv);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write the output: No space left on device"), std::string::npos) << r.err;
  }
}

}  // namespace
