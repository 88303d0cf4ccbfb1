// vantrel-cli info and pack as processes: the container's values as text and JSON, the
// refusals, and a packed container downloaded to vantrel-sim.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cinttypes>
#include <string>
#include <vector>

#include "container/ContainerScan.h"
#include "support/cli_process.h"
#include "support/engine_container.h"

namespace {

using cli_test::ProcessResult;
using cli_test::TempDir;

// The build must define these three macros. The tests start the shipped programs by path and judge
// them by exit code, stdout and stderr, so a changed message or exit code breaks them even when
// the library code behind it is right. In the pack tests data runs from HEX files through pack
// into a container, then through info and a download to the simulator, whose image is held against
// the bytes it began with.
const std::string kCli = VANTREL_CLI_PATH;
const std::string kSim = VANTREL_SIM_PATH;
const std::string kSample = VANTREL_SAMPLE_FWC;

// The sample's values, counted by hand from the file: each section's start is the byte behind
// its start marker, its lines run to its end marker, and its range ends one past the last
// data byte.
TEST(CliInfo, JsonOfTheSampleHoldsTheScannedValues) {
  const ProcessResult r = cli_test::Run({kCli, "info", kSample, "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Minimum and maximum stand in decimal, the range repeats the same two numbers in hexadecimal:
  // 131072 is 0x020000 and 135168 is 0x021000.
  const nlohmann::json expected = nlohmann::json::parse(R"({
    "device": "1", "version": "1.00", "cpu_id": "0xC5", "ident_nr": "4711-0815",
    "sections": {
      "preloader": {"start": 78, "lines": 6, "min": 0, "max": 48, "range": "[0x000000..0x000030]"},
      "flashloader": {"start": 280, "lines": 27, "min": 1024, "max": 1408, "range": "[0x000400..0x000580]"},
      "firmware": {"start": 1426, "lines": 259, "min": 131072, "max": 135168, "range": "[0x020000..0x021000]"}
    }})");
  // Both sides are parsed, so key order and white space are free. The objects are compared whole,
  // though: a key added to the output fails here until it is added above.
  EXPECT_EQ(nlohmann::json::parse(r.out), expected) << r.out;
}

TEST(CliInfo, TextNamesAMissingSection) {
  TempDir dir;
  engine_test::ContainerParts p = engine_test::SmallContainer();
  // The container stays well formed without this section, so info can still print the rest.
  p.hasFlashLoader = false;
  cli_test::WriteFile(dir / "c.fwc", engine_test::ContainerText(p));
  const ProcessResult r = cli_test::Run({kCli, "info", dir / "c.fwc"});
  // Shown with the values, and refused: the download would fail in the flash-loader stage.
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // The refusal goes to stderr and is compared whole, while the values on stdout are searched
  // piece by piece, which leaves the layout of the text free.
  EXPECT_EQ(r.err, "vantrel-cli info: the FlashLoader section is missing\n");
  EXPECT_NE(r.out.find("Flash-Loader   missing\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[0x000000..0x000100]"), std::string::npos) << r.out;  // 0x10000 wraps to bank 0
  EXPECT_NE(r.out.find("CPU-ID   0xC5\n"), std::string::npos) << r.out;
}

TEST(CliInfo, AContainerThatCannotBeDownloadedExitsOne) {
  TempDir dir;
  engine_test::ContainerParts wrong = engine_test::SmallContainer();
  // Just the device type is changed. The file still scans to its end, which is why this case has
  // values to show.
  wrong.header[0] = "#Device=2";
  cli_test::WriteFile(dir / "wrong.fwc", engine_test::ContainerText(wrong));
  std::string noEnd = engine_test::ContainerText(engine_test::SmallContainer());
  // The search runs from the back, so the cut falls at the last end marker and the text before it
  // stays complete.
  cli_test::WriteFile(dir / "noend.fwc", noEnd.substr(0, noEnd.rfind("#Ende\n")));

  // The flag separates two kinds of refusal: a file that cannot be read to its end yields no
  // values, one that reads well but names another device yields them along with the error.
  const struct {
    std::string file;
    std::string message;
    bool valuesShown;
  } cases[] = {
      {dir / "missing.fwc", "Die Hex-Datei existiert nicht!", false},
      {"", "Kein Speicher zum öffnen der Quell-Datei!", false},
      {dir / "noend.fwc", "Fehler beim lesen der Hex-Datei!", false},
      {dir / "wrong.fwc", "Der gewünschte Zielsystem-Typ wird nicht unterstützt.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessResult r = cli_test::Run({kCli, "info", c.file, "--json"});
    EXPECT_EQ(r.exitCode, 1);
    // The system's message first; a named detail may follow it.
    EXPECT_EQ(r.err.rfind("Fehler! " + c.message + "\n", 0), 0u) << r.err;
    // The test for emptiness comes first because parsing an empty text throws. The device must
    // read "2", so the values shown have to come from this file and not from a default.
    EXPECT_EQ(!r.out.empty() && nlohmann::json::parse(r.out).value("device", "") == "2", c.valuesShown) << r.out;
  }
  // A missing argument is a usage error and exits with 2; a container that was named but refused
  // exits with 1.
  const ProcessResult usage = cli_test::Run({kCli, "info"});
  EXPECT_EQ(usage.exitCode, 2);
}

// ---- pack ----

struct HexParts {
  std::string pre, flash, firmware;  // paths
  // What the firmware HEX file encodes, kept to compare with the image the simulator writes.
  std::vector<uint8_t> firmwareBytes;
};

// Three HEX files as a linker writes them; the firmware crosses a 64 KiB page and carries a
// start address record.
HexParts WriteHexParts(const TempDir& dir) {
  using namespace engine_test;
  // The members are filled in the order of their declaration. 3000 bytes are 0xBB8, so firmware
  // from 0x2FC00 ends at 0x307B8 and crosses 0x30000 after 1024 bytes.
  HexParts h{dir / "pre.hex", dir / "flash.hex", dir / "app.hex", PatternBytes(3000, 7)};
  // The line end is a parameter so that one set holds both kinds: the pre-loader gets LF, the
  // other two CR LF.
  auto write = [](const std::string& path, std::vector<std::string> lines, const std::string& eol) {
    std::string text;
    for (const std::string& l : lines) text += l + eol;
    cli_test::WriteFile(path, text);
  };
  // 40 bytes in records of 16 make two full records and one of 8; the section ends at 0x28.
  std::vector<std::string> pre = DataRecords(0, PatternBytes(40, 5), 16);
  pre.push_back(EofRecord());
  std::vector<std::string> flash = DataRecords(0x400, PatternBytes(200, 6), 32);
  flash.push_back(EofRecord());
  std::vector<std::string> app = DataRecords(0x2FC00, h.firmwareBytes, 16);
  // The four data bytes spell 0x0002FC00, the firmware's first address. The record carries no
  // memory contents and pack must drop it.
  app.push_back(HexRecord(5, 0, {0x00, 0x02, 0xFC, 0x00}));
  app.push_back(EofRecord());
  write(h.pre, pre, "\n");
  write(h.flash, flash, "\r\n");
  write(h.firmware, app, "\r\n");
  return h;
}

// Tests below change single arguments by their index: 7 is the value of --cpu-id, 13 that of
// --flashloader, and the last two are -o and its path. A new option belongs where these places do
// not move, or the indices must follow.
std::vector<std::string> PackArgs(const HexParts& h, const std::string& out) {
  return {kCli, "pack", "--device", "1", "--version", "5.0", "--cpu-id", "0xa7", "--ident-nr", "815",
          "--preloader", h.pre, "--flashloader", h.flash, "--firmware", h.firmware, "-o", out};
}

TEST(CliPack, APackedContainerDownloadsTheFirmwareOfItsHexFile) {
  TempDir dir;
  const HexParts h = WriteHexParts(dir);
  const std::string container = dir / "packed.fwc";
  const ProcessResult packed = cli_test::Run(PackArgs(h, container));
  ASSERT_EQ(packed.exitCode, 0) << packed.err;
  EXPECT_NE(packed.err.find("app.hex line 191: start address record (type 05) left out"), std::string::npos)
      << packed.err;

  const ProcessResult info = cli_test::Run({kCli, "info", container, "--json"});
  EXPECT_EQ(info.exitCode, 0) << info.err;
  const nlohmann::json json = nlohmann::json::parse(info.out);
  // Given as 0xa7 and stored in capitals.
  EXPECT_EQ(json["cpu_id"], "0xA7") << info.out;
  // The ends lie one past the last byte: 40 bytes from 0 give 0x28, 200 bytes from 0x400 give
  // 0x4C8, 3000 bytes from 0x2FC00 give 0x307B8.
  EXPECT_EQ(json["sections"]["preloader"]["range"], "[0x000000..0x000028]") << info.out;
  EXPECT_EQ(json["sections"]["flashloader"]["range"], "[0x000400..0x0004C8]") << info.out;
  EXPECT_EQ(json["sections"]["firmware"]["range"], "[0x02FC00..0x0307B8]") << info.out;

  cli_test::WriteFile(dir / "cli.ini", "[vantrel-cli]\ndwTimeRtsH0=150\ndwTimeRtsL=20\ndwTimeRtsH1=20\n");
  // The first option list goes to the simulator, the second to the CLI. The settings file is named
  // outright so that the run does not depend on the settings of whoever starts the test.
  const cli_test::SimDownload d = cli_test::DownloadToSim(
      kCli, kSim, dir.path(), container, {"--image-out", dir / "image.bin"}, {"--ini", dir / "cli.ini"},
      dir / "trace.log");
  EXPECT_EQ(d.cli.exitCode, 0) << d.cli.out << d.cli.err << cli_test::TraceErrors(dir / "trace.log");
  EXPECT_EQ(cli_test::LastLine(d.cli.out), "Download beendet");
  EXPECT_EQ(d.sim.exitCode, 0) << d.sim.err;
  const std::string image = cli_test::ReadFile(dir / "image.bin");
  // Compared as a bool, since EXPECT_EQ would print two binary strings on failure; the size tells
  // whether bytes are missing or differ.
  EXPECT_TRUE(image == std::string(h.firmwareBytes.begin(), h.firmwareBytes.end()))
      << "the image has " << image.size() << " bytes";
}

TEST(CliPack, BadInputWritesNothingAndNamesFileAndLine) {
  TempDir dir;
  const HexParts h = WriteHexParts(dir);
  std::string text = cli_test::ReadFile(h.flash);
  // Three characters replace three, the colon and the two length digits, so the line keeps its
  // length and the letter G is its one fault.
  text.replace(text.find(":"), 3, ":2G");  // line 1 of the flash loader
  cli_test::WriteFile(dir / "broken.hex", text);
  const std::string out = dir / "out.fwc";
  std::vector<std::string> args = PackArgs(h, out);
  args[13] = dir / "broken.hex";  // behind --flashloader

  ProcessResult r = cli_test::Run(args);
  EXPECT_EQ(r.exitCode, 1);
  // Compared whole: the message must name the file as it was passed, not the section it was meant
  // for.
  EXPECT_EQ(r.err, "vantrel-cli pack: " + dir / "broken.hex" + " line 1: a character that is no hexadecimal digit\n");
  EXPECT_FALSE(cli_test::Exists(out));

  // An older container of that name stays as it was.
  cli_test::WriteFile(out, "old");
  r = cli_test::Run(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(cli_test::ReadFile(out), "old");

  // These are faults of the command line and exit with 2, while the broken HEX file above exited
  // with 1.
  std::vector<std::string> usage = PackArgs(h, out);
  usage[7] = "C5";  // behind --cpu-id
  r = cli_test::Run(usage);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--cpu-id 'C5' is not of the form 0xNN"), std::string::npos) << r.err;
  usage = PackArgs(h, out);
  usage.resize(usage.size() - 2);  // no -o
  EXPECT_EQ(cli_test::Run(usage).exitCode, 2);
}

TEST(CliCommands, HelpAndVersion) {
  for (const char* command : {"info", "download", "ports", "pack"}) {
    const ProcessResult r = cli_test::Run({kCli, command, "--help"});
    EXPECT_EQ(r.exitCode, 0) << command;
    // A find from the back that starts at 0 can match at the start alone, so this is a prefix
    // test. Help goes to stdout because it was asked for.
    EXPECT_EQ(r.out.rfind(std::string("usage: vantrel-cli ") + command, 0), 0u) << r.out;
  }
  const ProcessResult v = cli_test::Run({kCli, "--version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out.rfind("vantrel-cli ", 0), 0u);
  EXPECT_EQ(cli_test::Run({kCli}).exitCode, 2);
  EXPECT_EQ(cli_test::Run({kCli, "flash"}).exitCode, 2);
  // A settings file that does not exist is no error for ports: it names the path it was given and
  // goes on with 38400 Bd.
  const ProcessResult ports = cli_test::Run({kCli, "ports", "--ini", "/nonexistent/vantrel-cli.ini"});
  EXPECT_EQ(ports.exitCode, 0) << ports.err;
  EXPECT_EQ(ports.out.rfind("settings: /nonexistent/vantrel-cli.ini [vantrel-cli], Baud 38400\n", 0), 0u);
}

}  // namespace
