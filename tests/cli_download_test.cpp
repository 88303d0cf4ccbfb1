// vantrel-cli download as a process: against vantrel-sim, with broken containers and ports,
// and stopped by signals.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "serial/ComDrv.h"
#include "support/cli_tool.h"
#include "support/unprivileged.h"
#include "support/engine_container.h"
#include "support/serial_test_pty.h"

namespace {

using namespace cli_test;
using namespace std::chrono_literals;

// The keys of a settings file, in any section.
std::set<std::string> IniKeys(const std::string& path) {
  std::set<std::string> keys;
  std::istringstream in(cli_test::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (!line.empty() && line[0] != '[' && eq != std::string::npos) keys.insert(line.substr(0, eq));
  }
  return keys;
}

TEST(CliDownload, ASimulatedTargetReceivesTheWholeFirmware) {
  TempDir dir;
  const Generated g = Generate(dir);
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  const cli_test::SimDownload d = cli_test::DownloadToSim(
      kCli, kSim, dir.path(), g.container, {"--image-out", dir / "image.bin"}, {"--ini", dir / "cli.ini"},
      dir / "trace.log");
  const ProcessResult& r = d.cli;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << cli_test::TraceErrors(dir / "trace.log");
  EXPECT_EQ(LastLine(r.out), kBeendet);
  EXPECT_EQ(r.err, "");
  // Every range the window would show was shown.
  EXPECT_NE(r.out.find("Firmware 100% [0x020000..0x021000]"), std::string::npos) << r.out;

  EXPECT_EQ(d.sim.exitCode, 0) << d.sim.err;  // complete and without a violation
  const std::string image = cli_test::ReadFile(dir / "image.bin");
  EXPECT_TRUE(image == cli_test::ReadFile(g.firmware)) << "the image has " << image.size() << " bytes";
}

// The cable pulled in the middle of the download: the run ends at once with the adapter's
// reason, not after five attempts with their beeps and pauses (over 10 s).
TEST(CliDownload, APulledCableEndsTheRunAtOnceWithItsReason) {
  TempDir dir;
  const Generated g = Generate(dir);
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  const auto start = std::chrono::steady_clock::now();
  const cli_test::SimDownload d = cli_test::DownloadToSim(kCli, kSim, dir.path(), g.container, {"--cut-after", "3000"},
                                                          {"--ini", dir / "cli.ini"}, dir / "trace.log");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(d.cli.exitCode, 1) << d.cli.out << d.cli.err;
  EXPECT_EQ(d.sim.exitCode, 3) << d.sim.err;  // the simulator did cut the line
  EXPECT_NE(d.cli.err.find("Die Verbindung zum Adapter ist abgebrochen \u2014 ist er noch eingesteckt?"),
            std::string::npos)
      << d.cli.err;
  EXPECT_EQ(d.cli.err.find("keine Quittung"), std::string::npos) << d.cli.err;
  EXPECT_EQ(d.cli.err.find('\a'), std::string::npos) << "no beeps";
  EXPECT_LT(took, 6s);
  EXPECT_NE(cli_test::ReadFile(dir / "trace.log").find("Fehlergrund: Schnittstelle: die Verbindung zum Adapter ist abgebrochen"),
            std::string::npos);
}

// ---- containers the download refuses ----

struct ContainerCase {
  const char* name;
  std::string text;  // the container; see `path` for the ones that are no file
  enum { File, Missing, EmptyName, Directory } path;
  int messageId;
  std::string message;
  // The reason and next step said after the box, in the system's words; it starts with
  // `where` (stage and line) and holds `says`.
  std::string where;
  std::string says;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

engine_test::ContainerParts WithHeader(const std::string& header, const std::string& value) {
  engine_test::ContainerParts p = engine_test::SmallContainer();
  for (std::string& h : p.header)
    if (h.rfind("#" + header + "=", 0) == 0) h = "#" + header + "=" + value;
  return p;
}

std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

std::vector<ContainerCase> ContainerCases() {
  using engine_test::ContainerText;
  using engine_test::SmallContainer;
  const std::string read = "Fehler beim lesen der Hex-Datei!";
  const std::string rebuild = " (E_Error) \u2014 bitte die fwc-Datei neu erzeugen.\n";
  std::vector<ContainerCase> cases;
  cases.push_back({"Missing", "", ContainerCase::Missing, 6632, "Die Hex-Datei existiert nicht!", "fwc-Datei: ",
                   "missing.fwc existiert nicht (E_Error) \u2014 ist der Name richtig?\n"});
  cases.push_back({"EmptyName", "", ContainerCase::EmptyName, 6631, "Kein Speicher zum öffnen der Quell-Datei!",
                   "fwc-Datei: ", "kein Speicher"});
  // A folder is there, it is only no file: not "does not exist".
  cases.push_back({"Directory", "", ContainerCase::Directory, 6630, "Die Quell-Datei läßt sich nicht öffnen!",
                   "fwc-Datei: ", " ist keine gewöhnliche Datei (E_Error) \u2014 bitte die fwc-Datei selbst wählen.\n"});

  std::string noEnd = ContainerText(SmallContainer());
  noEnd.resize(noEnd.rfind("#Ende\n"));
  cases.push_back({"WithoutEndLine", noEnd, ContainerCase::File, 6633, read, "fwc-Datei, Zeile 39: ",
                   "die Datei endet ohne die Zeile \u201e#Ende\u201c (E_Error) \u2014 ist die fwc-Datei vollständig?\n"});

  engine_test::ContainerParts badSum = SmallContainer();
  badSum.firmware[2].back() = badSum.firmware[2].back() == '0' ? '1' : '0';
  cases.push_back({"BadChecksum", ContainerText(badSum), ContainerCase::File, 6633, read, "fwc-Datei, Zeile 22: ",
                   "kein gültiger HEX-Satz, Prüfsumme falsch" + rebuild});
  // Lines of the file, not the reader's pieces of 1023 characters.
  engine_test::ContainerParts longLine = badSum;
  longLine.header[1] = "#Version=" + std::string(2500, 'v');
  cases.push_back({"BadChecksumBehindALongLine", ContainerText(longLine), ContainerCase::File, 6633, read,
                   "fwc-Datei, Zeile 22: ", "Prüfsumme falsch"});

  engine_test::ContainerParts emptyLine = SmallContainer();
  emptyLine.flashLoader.insert(emptyLine.flashLoader.begin() + 1, "");
  cases.push_back({"EmptyLineInASection", ContainerText(emptyLine), ContainerCase::File, 6633, read,
                   "fwc-Datei, Zeile 13: ", "leere Zeile in einem Abschnitt" + rebuild});

  const std::string eof = engine_test::EofRecord();
  const engine_test::ContainerParts small = SmallContainer();
  cases.push_back({"TwoHexFilesInTheFirmware",
                   ReplaceOnce(ContainerText(small), eof + "\n#Ende Firmware", eof + "\n" + small.firmware[0] + "\n" + eof + "\n#Ende Firmware"),
                   ContainerCase::File, 6633, read, "fwc-Datei, Zeile 38: ",
                   "ein HEX-Satz hinter dem End-of-File-Satz aus Zeile 37 im Abschnitt Firmware, der nur eine "
                   "HEX-Datei enthält (E_Error) \u2014 zwei HEX-Dateien hintereinander? bitte zu einer zusammenfügen "
                   "und die fwc-Datei mit \u201evantrel-cli pack\u201c neu erzeugen.\n"});
  cases.push_back({"LinesEndingInCrAlone", ContainerText(small, "\r"), ContainerCase::File, 6633,
                   read, "fwc-Datei, Zeile 1: ",
                   "die Zeilen enden nur mit CR (alte Mac-Zeilenenden), so ist die ganze Datei eine Zeile ohne "
                   "\u201e#Ende\u201c (E_Error) \u2014 bitte die Zeilenenden in LF oder CR LF umwandeln (z. B. mit mac2unix).\n"});
  cases.push_back({"ACtrlZBeforeTheEndLine",
                   ReplaceOnce(ContainerText(small), "#Ende Firmware\n", "#Ende Firmware\n\x1A"), ContainerCase::File,
                   6633, read, "fwc-Datei, Zeile 39: ",
                   "ein Strg-Z (0x1A) beendet den Text vor der Zeile \u201e#Ende\u201c; nichts dahinter wird gelesen" + rebuild});

  // Refused before the reset, with what the report keeps.
  cases.push_back({"ALowerCaseCpuId", ContainerText(WithHeader("CPU-ID", "0xc5")), ContainerCase::File, 6633, read,
                   "fwc-Datei: ",
                   "die fwc-Datei ist so nicht ladbar: \u201eCPU-ID\u201c ist \u201e0xc5\u201c, nicht \u201e0x\u201c und "
                   "zwei große Hex-Ziffern: die Antwort des Geräts passt nie dazu" + rebuild});
  engine_test::ContainerParts behind = SmallContainer();
  behind.flashLoader[1] += "00";
  cases.push_back({"TextBehindAChecksum", ContainerText(behind), ContainerCase::File, 6633, read,
                   "fwc-Datei, Zeile 13: ",
                   "die fwc-Datei ist so nicht ladbar: der Abschnitt FlashLoader: Zeichen hinter der Prüfsumme" + rebuild});
  engine_test::ContainerParts noFirmware = SmallContainer();
  noFirmware.hasFirmware = false;
  cases.push_back({"NoFirmwareSection", ContainerText(noFirmware), ContainerCase::File, 6633, read, "fwc-Datei: ",
                   "der Abschnitt \u201e#Start Firmware\u201c fehlt" + rebuild});

  const std::string wrongType = "Der gewünschte Zielsystem-Typ wird nicht unterstützt.";
  const std::string forThisDevice = " wird nicht unterstützt, nur Device=1 (E_Error) \u2014 ist es die fwc-Datei für dieses Gerät?\n";
  cases.push_back({"DeviceTwo", ContainerText(WithHeader("Device", "2")), ContainerCase::File, 6624, wrongType,
                   "fwc-Datei: Device=2", forThisDevice});
  cases.push_back({"DeviceWithBlank", ContainerText(WithHeader("Device", "1 ")), ContainerCase::File, 6624, wrongType,
                   "fwc-Datei: Device=1 ", forThisDevice});
  engine_test::ContainerParts noDevice = SmallContainer();
  noDevice.header.erase(noDevice.header.begin());
  cases.push_back({"NoDevice", ContainerText(noDevice), ContainerCase::File, 6624, wrongType, "fwc-Datei: Device=",
                   forThisDevice});
  return cases;
}

class CliContainerDefect : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(CliContainerDefect, EndsWithTheSystemsMessageItsReasonAndExitOne) {
  const ContainerCase& c = GetParam();
  TempDir dir;
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  std::string container;
  switch (c.path) {
    case ContainerCase::File: container = dir / "c.fwc"; cli_test::WriteFile(container, c.text); break;
    case ContainerCase::Missing: container = dir / "missing.fwc"; break;
    case ContainerCase::EmptyName: container = ""; break;
    case ContainerCase::Directory: container = dir.path(); break;
  }
  const ProcessResult r =
      cli_test::Run({kCli, "download", container, "--port", pty.Path(), "--ini", dir / "cli.ini"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // The box does not say why nor what to do; the reason after it does, in the same language.
  const std::string box = "Fehler! " + c.message + "\n";
  EXPECT_EQ(r.err.rfind(box + c.where, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.says, box.size()), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_EQ(r.err.find("line "), std::string::npos) << "no English inside the German reason: " << r.err;
  EXPECT_EQ(LastLine(r.out), kFehler);
  EXPECT_TRUE(PortOpens(pty.Path()));
  // Only what the download record writes by design: its log switch and the last container.
  for (const std::string& key : IniKeys(dir / "cli.ini")) EXPECT_TRUE(key == "fLogOn" || key == "LastHexFile") << key;
}

INSTANTIATE_TEST_SUITE_P(Table, CliContainerDefect, ::testing::ValuesIn(ContainerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// "info" and the download name the same line for the same container, the limit of what the
// download holds included.
TEST(CliContainerDefect, InfoAndTheDownloadNameTheSameLine) {
  using engine_test::ContainerText;
  using engine_test::SmallContainer;
  engine_test::ContainerParts big = SmallContainer();
  const std::string record = engine_test::HexRecord(0, 0, engine_test::PatternBytes(255, 3));
  big.firmware.assign(130000, record);  // 68 MB of records: more than the 64 MiB held
  big.firmware.push_back(engine_test::EofRecord());
  engine_test::ContainerParts longLine = SmallContainer();
  longLine.header[1] = "#Version=" + std::string(5000, 'v');
  longLine.firmware[4] = "Notiz";
  const struct {
    const char* name;
    std::string text;
    std::string info;      // the start of info's line on stderr
    std::string download;  // the start of the download's reason
    std::string line;      // the line both must name; "" where only their agreement is checked
  } cases[] = {
      {"the held limit", ContainerText(big), "the sections hold more than 64 MiB, the most the download holds",
       "die Abschnitte enthalten mehr als 64 MiB, mehr hält der Download nicht", ""},
      {"a line of 5000 characters before", ContainerText(longLine), "\"Notiz\" is not an Intel HEX record",
       "\u201eNotiz\u201c ist kein HEX-Satz", "24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TestPty pty;
    ASSERT_TRUE(pty.Ok());
    const std::string container = dir / "c.fwc";
    cli_test::WriteFile(container, c.text);
    const ProcessResult info = cli_test::Run({kCli, "info", container});
    const ProcessResult download =
        cli_test::Run({kCli, "download", container, "--port", pty.Path(), "--ini", dir / "cli.ini"});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_EQ(download.exitCode, 1);
    const std::string infoAt = "vantrel-cli info: line ";
    const size_t i = info.err.find(infoAt);
    ASSERT_NE(i, std::string::npos) << info.err;
    const std::string line = info.err.substr(i + infoAt.size(), info.err.find(':', i + infoAt.size()) - i - infoAt.size());
    if (!c.line.empty()) {
      EXPECT_EQ(line, c.line);
    }
    EXPECT_NE(info.err.find(infoAt + line + ": " + c.info), std::string::npos) << info.err;
    EXPECT_NE(download.err.find("\nfwc-Datei, Zeile " + line + ": " + c.download), std::string::npos) << download.err;
  }
}

// ---- ports that cannot be used ----

TEST(CliDownload, PortFailuresShowThePortStatusText) {
  TempDir dir;
  const std::string container = dir / "c.fwc";
  cli_test::WriteFile(container, engine_test::ContainerText(engine_test::SmallContainer()));
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  TComDrv holder(1, 38400);  // another program holds this port
  TestPty busy;
  ASSERT_TRUE(busy.Ok());
  holder.sDevice = busy.Path();
  holder.Open();

  // A device that would not open is followed by the system's reason.
  const auto reason = [](const std::string& device, const char* why) {
    return "vantrel-cli: " + device + ": " + why + "\n";
  };
  const std::string missing = dir / "no-such-port";
  struct Case {
    const char* name;
    std::vector<std::string> port;
    std::string message;
    std::string why;
  } cases[] = {
      {"missing device", {"--port", missing}, "COM1:38400,n,8,1: COM-Port läßt sich nicht öffnen",
       reason(missing, "No such file or directory")},
      {"busy device", {"--port", busy.Path()}, "COM1:38400,n,8,1: COM-Port läßt sich nicht öffnen",
       reason(busy.Path(), "Device or resource busy")},
      {"not a terminal", {"--port", "/dev/null"}, "COM1:38400,n,8,1: COM-Port läßt sich nicht öffnen",
       reason("/dev/null", "a device that is not a serial port")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kCli, "download", container, "--ini", dir / "cli.ini"};
    argv.insert(argv.end(), c.port.begin(), c.port.end());
    const ProcessResult r = cli_test::Run(argv);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "Fehler! " + c.message + "\n" + c.why);
    EXPECT_EQ(LastLine(r.out), kFehler);
  }
  // A rate from the settings is checked with the device in hand; the refusal leaves the device
  // free again.
  cli_test::WriteFile(dir / "rate.ini", "[vantrel-cli]\nBaud=9601\n");
  const ProcessResult r =
      cli_test::Run({kCli, "download", container, "--ini", dir / "rate.ini", "--port", pty.Path()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "Fehler! COM1:9601,n,8,1: unbekannte Baudrate\n");
  EXPECT_TRUE(PortOpens(pty.Path()));
}

TEST(CliDownload, AComNumberLeadsToItsConfiguredDevice) {
  TempDir dir;
  const std::string container = dir / "c.fwc";
  cli_test::WriteFile(container, engine_test::ContainerText(engine_test::SmallContainer()));
  // COM7 is the device named in the settings, not /dev/ttyS6: a refused rate proves it was
  // found and opened (the rate is checked with the device in hand).
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  cli_test::WriteFile(dir / "cli.ini", "[vantrel-cli]\nComDevice7=" + pty.Path() + "\nBaud=9601\n");
  const ProcessResult r = cli_test::Run({kCli, "download", container, "--port", "com7", "--ini", dir / "cli.ini"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Fehler! COM7:9601,n,8,1: unbekannte Baudrate\n");
}

// ---- command lines that start nothing ----

TEST(CliDownload, UsageErrorsStartNothingAndLeaveTheSettingsAlone) {
  TempDir dir;
  const std::string container = dir / "c.fwc";
  cli_test::WriteFile(container, engine_test::ContainerText(engine_test::SmallContainer()));
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  const std::string ini = dir / "cli.ini";
  const std::string settings = "[vantrel-cli]\nBaud=19200\nLastHexFile=/somewhere/else.fwc\n";
  cli_test::WriteFile(ini, settings);
  ::mkdir((dir / "a-folder").c_str(), 0755);

  struct Case {
    std::vector<std::string> args;
    std::string stderrPart;
  } cases[] = {
      {{"download", container}, "--port is missing"},
      {{"download", "--port", pty.Path()}, "the file is missing"},
      {{"download", container, "extra", "--port", pty.Path()}, "unexpected argument 'extra'"},
      {{"download", container, "--port", "COM0"}, "port number 'COM0' is out of range"},
      {{"download", container, "--port", "\\\\.\\COM0"}, "is out of range"},
      {{"download", container, "--port", pty.Path(), "--baud", "fast"}, "--baud 'fast' is no decimal number"},
      {{"download", container, "--port", pty.Path(), "--baud", "99999999999"}, "too large"},
      {{"download", container, "--port", pty.Path(), "--baud", "9601"}, "--baud 9601 is not a rate the port can be set to"},
      {{"download", container, "--port", pty.Path(), "--baud", "0"}, "--baud 0 is not a rate the port can be set to"},
      {{"download", container, "--port", pty.Path(), "--speed", "1"}, "unknown option --speed"},
      {{"download", container, "--port", pty.Path(), "--port", pty.Path()}, "name the same device"},
      {{"download", container, "--port", pty.Path(), "--baud", "9600", "--baud", "9600"}, "--baud given twice"},
      {{"download", container, "--port", "COM70000", "--log", dir / "x.log"}, "out of range"},
      {{"download", container, "--port", pty.Path(), "--log", dir / "no/such/dir/x.log"},
       "cannot write the log file"},
      {{"download", container, "--port", pty.Path(), "--log", dir / "a-folder"}, "cannot write the log file"},
      {{"download", container, "--port", pty.Path(), "--ini", dir / "a-folder"}, "cannot read the settings file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // every case but the one that names another settings file uses `ini`
    bool namesIni = false;
    for (const std::string& a : c.args) namesIni = namesIni || a == "--ini";
    if (!namesIni) argv.insert(argv.end(), {"--ini", ini});
    SCOPED_TRACE(c.stderrPart);
    const ProcessResult r = cli_test::Run(argv);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.stderrPart), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(cli_test::ReadFile(ini), settings);
  }
  EXPECT_FALSE(cli_test::Exists(dir / "x.log"));
}

TEST(CliDownload, UnreadableSettingsFileIsAUsageError) {
  TempDir dir;
  // A copy of the tool in the folder, so that the ordinary user (test runs as root) can run it
  // wherever the build lies.
  const std::string cli = dir / "vantrel-cli";
  std::filesystem::copy_file(kCli, cli);
  test_support::AsOrdinaryUser(dir.path(), [&] {
    cli_test::WriteFile(dir / "cli.ini", "[vantrel-cli]\n");
    ASSERT_EQ(::chmod((dir / "cli.ini").c_str(), 0), 0);
    const ProcessResult r =
        cli_test::Run({cli, "download", dir / "c.fwc", "--port", "/dev/null", "--ini", dir / "cli.ini"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("cannot read the settings file"), std::string::npos) << r.err;
  });
}

// A folder that does not take the settings file is said before the run, which goes on with the
// settings it read: a station with settings on a read-only medium still downloads.
TEST(CliDownload, ASettingsFolderThatCannotBeWrittenIsSaidBeforeTheRun) {
  TempDir dir;
  const std::string cli = dir / "vantrel-cli";
  std::filesystem::copy_file(kCli, cli);
  cli_test::WriteFile(dir / "c.fwc", engine_test::ContainerText(engine_test::SmallContainer()));
  test_support::AsOrdinaryUser(dir.path(), [&] {
    ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0755), 0);
    const std::string ini = dir / "ro/cli.ini";
    cli_test::WriteFile(ini, "[vantrel-cli]\nBaud=9600\n");
    ASSERT_EQ(::chmod((dir / "ro").c_str(), 0555), 0);
    const ProcessResult r = cli_test::Run({cli, "download", dir / "c.fwc", "--port", dir / "no-port", "--ini", ini});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err.rfind("vantrel-cli: the settings file " + ini + ": the folder " + dir / "ro/" +
                              " cannot be written: the settings this run changes",
                          0),
              0u)
        << "said first, before the run: " << r.err;
    EXPECT_NE(r.out.find("c.fwc -> "), std::string::npos) << "and the run goes on";
  });
}

// ---- the trace log ----

TEST(CliDownload, LogOptionWritesTheTraceLog) {
  TempDir dir;
  const Generated g = Generate(dir);
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  const cli_test::SimDownload d = cli_test::DownloadToSim(kCli, kSim, dir.path(), g.container, {},
                                                          {"--ini", dir / "cli.ini"}, dir / "trace.log");
  EXPECT_EQ(d.cli.exitCode, 0) << d.cli.out << d.cli.err << cli_test::TraceErrors(dir / "trace.log");
  const std::string log = cli_test::ReadFile(dir / "trace.log");
  EXPECT_EQ(log.rfind("neu angelegt am: ", 0), 0u);
  const auto engine = engine_test::TraceTexts(log, "TFirmwareDownloadQuelt::Execute");
  EXPECT_EQ(engine, (std::vector<std::string>{"--> Entry", "<-- Exit"}));
  const auto own = engine_test::TraceTexts(log, "vantrel-cli download");
  ASSERT_EQ(own.size(), 3u);
  EXPECT_EQ(own[1], "COM1:38400,n,8,1: closed = " + d.port);
  // The switch in the settings stays as it was: --log is for this run only.
  EXPECT_NE(cli_test::ReadFile(dir / "cli.ini").find("fLogOn=0"), std::string::npos);
}

// ---- signals ----

// A container whose scan takes seconds: its sections, then a long stretch of empty bytes
// (a sparse file, so it costs no disk) before the end line.
std::string SlowScanContainer(const TempDir& dir) {
  std::string text = engine_test::ContainerText(engine_test::SmallContainer());
  text.resize(text.rfind("#Ende\n"));
  const std::string path = dir / "slow.fwc";
  cli_test::WriteFile(path, text);
  if (::truncate(path.c_str(), 400l * 1024 * 1024) != 0) throw std::runtime_error("truncate failed");
  std::ofstream(path, std::ios::binary | std::ios::app) << "\n#Ende\n";
  return path;
}

// The percentage of the last progress line of `label`, -1 when there is none.
int LastPercent(const std::string& out, const std::string& label) {
  int percent = -1;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(label + " ", 0) == 0) percent = std::atoi(line.c_str() + label.size() + 1);
  return percent;
}

TEST(CliDownload, SigintDuringTheScanAbortsAndReleasesThePort) {
  TempDir dir;
  const std::string container = SlowScanContainer(dir);
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  ChildProcess cli({kCli, "download", container, "--port", pty.Path(), "--ini", dir / "cli.ini"});
  ASSERT_TRUE(cli.WaitForOutput([](const std::string& out) { return LastPercent(out, "Vorbereiten") > 0; }, 120s))
      << cli.Out();
  cli.Signal(SIGINT);
  const ProcessResult r = cli.Wait();
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_EQ(LastLine(r.out), kAbgebrochen);
  EXPECT_LT(LastPercent(r.out, "Vorbereiten"), 100);  // it was the scan that ended
  EXPECT_EQ(r.err.find("Fehler!"), std::string::npos) << r.err;
  EXPECT_TRUE(PortOpens(pty.Path()));
}

TEST(CliDownload, SigtermDuringTheFirmwareAbortsAndReleasesThePort) {
  TempDir dir;
  // Answers paced as on a 19200 Bd line, so that the firmware stage lasts some seconds.
  const Generated g = Generate(dir, {"--firmware", "16K"});
  cli_test::WriteFile(dir / "cli.ini", kShortReset);
  Sim sim(kSim, dir.path(), {"--container", g.container, "--wire-baud", "19200", "--erase-ms", "100"});
  ASSERT_TRUE(sim.Ready());
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    auto cli = std::make_unique<ChildProcess>(std::vector<std::string>{
        kCli, "download", g.container, "--port", sim.Port(), "--ini", dir / "cli.ini", "--log", dir / "trace.log"});
    if (!cli->WaitForOutput([](const std::string& out) { return LastPercent(out, "Firmware") > 0; }, 120s)) {
      const ProcessResult early = cli->Wait();
      FAIL() << "ended before the firmware: " << early.out << early.err << cli_test::TraceErrors(dir / "trace.log");
    }
    cli->Signal(sig);
    const ProcessResult r = cli->Wait();
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_EQ(LastLine(r.out), kAbgebrochen);
    EXPECT_LT(LastPercent(r.out, "Firmware"), 100);
    EXPECT_TRUE(PortOpens(sim.Port()));
  }
  sim.Stop();
}

// The erase is a long wait on the line; Ctrl-C ends it within a second, and a second Ctrl-C
// while the run ends changes nothing.
TEST(CliDownload, CtrlCDuringTheEraseEndsTheRunWithinASecond) {
  TempDir dir;
  const Generated g = Generate(dir);
  cli_test::WriteFile(dir / "cli.ini", cli_test::kShortReset);
  Sim sim(kSim, dir.path(), {"--container", g.container, "--erase-ms", "10000"});
  ASSERT_TRUE(sim.Ready());
  const std::string trace = dir / "trace.log";
  ChildProcess cli({kCli, "download", g.container, "--port", sim.Port(), "--ini", dir / "cli.ini", "--log", trace});
  // The signals must come while the target erases; the trace is written line by line.
  const auto eraseBegun = [&trace](const std::string&) {
    return cli_test::ReadFile(trace).find("Flash: löschen abwarten") != std::string::npos;
  };
  ASSERT_TRUE(cli.WaitForOutput(eraseBegun, 60s)) << cli.Out() << cli_test::TraceErrors(trace);
  const auto signalled = std::chrono::steady_clock::now();
  cli.Signal(SIGINT);
  cli.Signal(SIGINT);
  const ProcessResult r = cli.Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s) << "the erase wait held the abort";
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(LastLine(r.out), kAbgebrochen);
  EXPECT_TRUE(PortOpens(sim.Port()));
  sim.Stop();
}

// ---- access ----

TEST(CliDownload, NoPermissionAddsHowToGetAccess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play a user without access";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string container = dir / "c.fwc";
  cli_test::WriteFile(container, engine_test::ContainerText(engine_test::SmallContainer()));
  ::chmod(container.c_str(), 0644);
  TestPty pty;
  ASSERT_TRUE(pty.Ok());
  // A device of the group dialout (gid 20 on Debian) that only its group may use.
  const gid_t dialout = 20;
  ASSERT_EQ(::chown(pty.Path().c_str(), 0, dialout), 0);
  ASSERT_EQ(::chmod(pty.Path().c_str(), 0660), 0);

  cli_test::ChildOptions nobody;
  nobody.uid = 65534;
  nobody.gid = 65534;
  nobody.workDir = dir.path();
  const ProcessResult r =
      cli_test::Run({kCli, "download", container, "--port", pty.Path(), "--ini", dir / "cli.ini"}, nobody);
  ASSERT_NE(r.exitCode, 126) << "cannot run as nobody";
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(r.err, "Fehler! COM1:38400,n,8,1: COM-Port läßt sich nicht öffnen\n"
                   "vantrel-cli: no permission to use " + pty.Path() +
                       ": it belongs to the group dialout; join it with: sudo usermod -aG dialout $USER"
                       " (then log out and in again)\n");
}

}  // namespace
