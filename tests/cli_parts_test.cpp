// The parts of vantrel-cli that need no process around them: its command line, the JSON
// texts, the port names, the port listing, the progress output and the container packer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Json.h"
#include "cli/Pack.h"
#include "serial/PortList.h"
#include "cli/ProgressView.h"
#include "container/ContainerScan.h"
#include "support/cli_process.h"
#include "support/engine_container.h"

namespace {

using cli_test::TempDir;

// ---- command line ----

TEST(CliArgs, OptionsTakeTheirValueInlineOrAsTheNextArgument) {
  // In order: options that take a value, flags, and the least and greatest number of positional
  // arguments.
  const ArgRules rules{{"--port", "-o"}, {"--json"}, 1, 2};
  // Both ways to give a value are mixed with positional arguments. Behind "--" nothing is an
  // option any more, so "-y" counts as the second file.
  const ParsedArgs a = ParseArgs({"--port=COM2", "x.fwc", "-o", "out", "--json", "--", "-y"}, rules);
  EXPECT_EQ(a.Value("--port"), "COM2");
  EXPECT_EQ(a.Value("-o"), "out");
  EXPECT_TRUE(a.Flag("--json"));
  EXPECT_EQ(a.positionals, (std::vector<std::string>{"x.fwc", "-y"}));
  // The empty text and a lone dash are arguments.
  EXPECT_EQ(ParseArgs({"", "-"}, rules).positionals, (std::vector<std::string>{"", "-"}));
  // Asking for help suspends the other rules: neither the unknown option nor the missing file is
  // reported.
  EXPECT_TRUE(ParseArgs({"--bogus", "--help"}, rules).help);
}

TEST(CliArgs, RefusesWhatItCannotUse) {
  const ArgRules rules{{"--port"}, {"--json"}, 1, 1};
  // Each row breaks a single rule, because the first problem found ends the parsing and decides
  // the message.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"x", "--port"}, "--port needs a value"},
      {{"x", "--port", "a", "--port=b"}, "--port given twice"},
      {{"x", "--json=yes"}, "--json takes no value"},
      {{"x", "--baud", "1"}, "unknown option --baud"},
      {{}, "the file is missing"},
      {{"x", "y"}, "unexpected argument 'y'"},
  };
  for (const auto& c : cases) {
    try {
      ParseArgs(c.args, rules);
      // Reached when nothing was thrown. Without it a command line accepted by mistake would pass
      // the test in silence.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_EQ(ParseDecimal("256000", "--baud"), 256000u);
  // Library functions such as strtoul take a minus sign and wrap the value, so it has to be
  // refused explicitly.
  EXPECT_THROW(ParseDecimal("-1", "--baud"), UsageError);
  // This is 2 to the power of 32, one more than 32 bits can hold; cut off it would become 0.
  EXPECT_THROW(ParseDecimal("4294967296", "--baud"), UsageError);
  EXPECT_THROW(ParseDecimal("", "--baud"), UsageError);
}

// ---- JSON ----

TEST(CliJson, TextsBecomeValidJsonStrings) {
  // The right side is the text after parsing, in UTF-8. Input that is not valid UTF-8 is read byte
  // by byte as Windows-1252: ED A0 80 turns into U+00ED, U+00A0 and U+20AC. The text with a NUL
  // states its length of 9, as it would otherwise end at the NUL.
  const struct {
    std::string in, out;
  } cases[] = {
      {"1.00", "1.00"},
      {"a\"b\\c", "a\"b\\c"},
      {"tab\there\r\n", "tab\there\r\n"},
      {std::string("nul\0bell\a", 9), std::string("nul\0bell\a", 9)},
      {"Ger\xC3\xA4t", "Ger\xC3\xA4t"},         // UTF-8 stays
      {"Ger\xE4t", "Ger\xC3\xA4t"},              // Windows-1252
      {"\x80 5", "\xE2\x82\xAC 5"},                 // the euro sign of Windows-1252
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},             // an overlong form is no UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // nor is a surrogate
  };
  for (const auto& c : cases) {
    // With exceptions off, invalid JSON comes back as a discarded value, and the next line can
    // print the text that caused it.
    const nlohmann::json j = nlohmann::json::parse(JsonString(c.in), nullptr, false);
    ASSERT_TRUE(j.is_string()) << JsonString(c.in);
    EXPECT_EQ(j.get<std::string>(), c.out) << c.in;
  }
}

// ---- port names ----

TEST(CliPorts, APortArgumentNamesItsDevice) {
  TempDir dir;
  const std::string usb = dir / "ttyUSB0";
  // An ordinary file is enough here: resolving a name asks which path it leads to and opens no
  // port.
  cli_test::WriteFile(usb, "");
  ASSERT_EQ(::symlink(usb.c_str(), (dir / "by-id-adapter").c_str()), 0);
  const std::map<std::string, std::string> settings = {{"ComDevice3", "/x/y"}, {"ComDevice4", usb}};
  // An empty text stands for "not set", the same answer ResolvePort and ListPorts get for a port
  // without a mapping.
  const SettingLookup lookup = [&](const std::string& key) {
    const auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
  };
  // Without a setting COMn is /dev/ttyS(n-1), so COM12 is ttyS11. A path is looked up the other
  // way, through the settings and then by that rule, and gets port 1 if neither fits. /dev/ttyS2
  // would be COM3, but the settings give COM3 to /x/y, so it gets 1 too.
  const struct {
    std::string arg;
    uint16_t wCOM;
    std::string device;
  } cases[] = {
      {"COM3", 3, "/x/y"},
      {"com2", 2, "/dev/ttyS1"},
      {"5", 5, "/dev/ttyS4"},
      // The Windows spelling names the same port on both systems.
      {"\\\\.\\COM12", 12, "/dev/ttyS11"},
      {"//./com3", 3, "/x/y"},
      {usb, 4, usb},
      {dir / "by-id-adapter", 4, dir / "by-id-adapter"},  // a link to the device of COM4
      {"/dev/ttyS4", 5, "/dev/ttyS4"},
      {"/dev/ttyS2", 1, "/dev/ttyS2"},  // COM3 is another device in these settings
      {dir / "other", 1, dir / "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const NamedPort p = ResolvePort(c.arg, lookup);
    EXPECT_EQ(p.wCOM, c.wCOM);
    // The device stays as it was typed. A by-id link is not replaced by its target, though the
    // target decides the port number.
    EXPECT_EQ(p.sDevice, c.device);
  }
  // Numbers start at 1 and must fit 16 bits: 70000 cut to 16 bits would quietly name port 4464.
  for (const char* bad : {"COM70000", "", "COM0", "0", "\\\\.\\COM0"})
    EXPECT_THROW(ResolvePort(bad, lookup), E_PortArgument) << bad;
}

TEST(CliPorts, ListingShowsDevicesTheirNamesPortsAndWarnings) {
  TempDir root;
  const std::string dev = root / "dev";
  const std::string proc = root / "proc";
  // Parents stand before their children, since mkdir creates one level at a time.
  for (const std::string& d : {dev, dev + "/serial", dev + "/serial/by-id", dev + "/serial/by-path", proc,
                               proc + "/1", proc + "/4711", proc + "/self"})
    ::mkdir(d.c_str(), 0755);
  for (const char* name : {"ttyS0", "ttyS1", "ttyS10", "ttyS11", "ttyUSB1", "ttyUSB0", "ttyACM0", "ttyAMA0", "ttymxc2"})
    cli_test::WriteFile(dev + "/" + name, "");
  // Relative, as in a real /dev: two levels up from serial/by-id is the device folder made above.
  ASSERT_EQ(::symlink("../../ttyUSB0", (dev + "/serial/by-id/usb-FTDI_A1-if00-port0").c_str()), 0);
  ASSERT_EQ(::symlink("../../ttyUSB1", (dev + "/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0").c_str()), 0);
  cli_test::WriteFile(proc + "/1/comm", "systemd\n");
  // The process id is the name of the folder, here 4711. Process 1 stands beside it to show that
  // an ordinary process raises no warning, and "self" is an entry that is no number.
  cli_test::WriteFile(proc + "/4711/comm", "ModemManager\n");

  // What udev would say, in no particular order.
  const auto device = [&](const std::string& name, const std::string& driver, int uartType) {
    SerialDeviceInfo info;
    info.path = dev + "/" + name;
    info.name = name;
    info.driver = driver;
    // -1 means that the type is unknown and the port has to be asked, 0 that there is no UART;
    // other values count as present.
    info.uartType = uartType;
    return info;
  };
  SerialDeviceInfo usb0 = device("ttyUSB0", "ftdi_sio", -1);
  usb0.usbVendor = "0403";
  usb0.usbProduct = "6001";
  usb0.serial = "A1";
  usb0.product = "FT232R USB UART";
  // This by-path link comes with the device record, and the by-id link is found in the folder. For
  // ttyUSB1 it is the reverse: the record has no links and its by-path name is found in the
  // folder.
  usb0.links = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0"};
  const std::vector<SerialDeviceInfo> offered = {
      device("ttymxc2", "imx-uart", 0x3E), device("ttyACM0", "cdc_acm", -1), usb0,
      device("ttyS10", "serial8250", -1),   // sysfs says nothing: the port is asked
      device("ttyS11", "serial8250", -1),   // ... and has no UART
      device("ttyS1", "serial8250", 0),     // no UART behind it
      device("ttyS0", "serial8250", 4), device("ttyUSB1", "ch341-uart", -1), device("ttyAMA0", "uart-pl011", 0x5F)};

  // The listing reaches the system through this structure. With the folders and the three
  // functions replaced, the result does not depend on the ports of the machine that runs the test.
  PortsEnvironment env;
  env.devDir = dev;
  env.procDir = proc;
  env.enumerate = [&] { return offered; };
  env.canUse = [&](const std::string& path) { return path != dev + "/ttyACM0"; };
  // Asked about ttyS10 and ttyS11, whose type is unknown; the first answers and is listed, the
  // second is dropped.
  env.uartAnswers = [&](const std::string& path) { return path == dev + "/ttyS10"; };
  const std::map<std::string, std::string> settings = {
      {"ComDevice3", dev + "/ttyUSB0"}, {"ComDevice9", root / "gone"}, {"ComDevice11", dev + "/ttyUSB0"}};
  // Counts the lookups for each key, for the check at the end.
  std::map<std::string, int> asked;
  const PortListing l = ListPorts(env, [&](const std::string& key) {
    ++asked[key];
    const auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
  });

  std::vector<std::string> paths;
  for (const PortListing::Device& d : l.devices) paths.push_back(d.path);
  // Nine were offered and two dropped for lack of a UART, ttyS1 and ttyS11. The order goes by kind
  // of device and then by number, with USB0 before USB1 although they were offered the other way
  // round.
  EXPECT_EQ(paths, (std::vector<std::string>{dev + "/ttyS0", dev + "/ttyS10", dev + "/ttyUSB0", dev + "/ttyUSB1",
                                             dev + "/ttyACM0", dev + "/ttyAMA0", dev + "/ttymxc2"}));
  // An ASSERT, because the checks below index into the list.
  ASSERT_EQ(l.devices.size(), 7u);
  EXPECT_EQ(l.devices[0].ports, (std::vector<uint16_t>{1}));
  EXPECT_EQ(l.devices[1].ports, (std::vector<uint16_t>{}));  // COM11 is taken by the settings
  // Two settings name the same device, and both ports are listed for it.
  EXPECT_EQ(l.devices[2].ports, (std::vector<uint16_t>{3, 11}));
  EXPECT_EQ(l.devices[2].byId, (std::vector<std::string>{dev + "/serial/by-id/usb-FTDI_A1-if00-port0"}));
  EXPECT_EQ(l.devices[2].byPath, (std::vector<std::string>{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0"}));
  EXPECT_EQ(l.devices[2].info.usbVendor + ":" + l.devices[2].info.usbProduct, "0403:6001");
  EXPECT_EQ(l.devices[2].info.product, "FT232R USB UART");
  EXPECT_EQ(l.devices[3].byPath,
            (std::vector<std::string>{dev + "/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0"}));
  EXPECT_EQ(l.devices[5].info.driver, "uart-pl011");
  // A hint is given where it is needed: ttyUSB1 can be used and has none, ttyACM0 was refused by
  // canUse and names its path.
  EXPECT_TRUE(l.devices[3].accessHint.empty());
  EXPECT_EQ(l.devices[4].accessHint.rfind("no permission to use " + dev + "/ttyACM0", 0), 0u)
      << l.devices[4].accessHint;

  // Mappings that lead to no listed device. COM3 and COM11 appear with ttyUSB0 and not here; COM9
  // points to a path that was not created.
  ASSERT_EQ(l.otherMappings.size(), 1u);
  EXPECT_EQ(l.otherMappings[0].port, 9);
  EXPECT_EQ(l.otherMappings[0].target, root / "gone");
  EXPECT_FALSE(l.otherMappings[0].present);

  ASSERT_EQ(l.warnings.size(), 1u);
  EXPECT_EQ(l.warnings[0].rfind("ModemManager is running", 0), 0u);
  EXPECT_NE(l.warnings[0].find("(pid 4711)"), std::string::npos);

  // Each setting is asked for once.
  EXPECT_EQ(asked.size(), static_cast<size_t>(kHighestMappedPort));
  // The size shows that every port that can be mapped was looked up, the counts that none was
  // looked up twice.
  for (const auto& [key, times] : asked) EXPECT_EQ(times, 1) << key;
}

// ---- progress output ----

std::string Captured(std::FILE* f) {
  // Reads the stream from its start and leaves it at its end, so a view can go on writing and the
  // stream can be read again. Flushing first brings in what is still in the buffer.
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

TEST(CliProgress, WithoutATerminalEachChangeIsOneLine) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  // The first argument says whether the output is a terminal, the last is its width in columns.
  ProgressView view(false, out, err, 80);
  ProgressSnapshot s;
  s.port = "COM1:38400,n,8,1: open";
  view.Show(s);                        // the port line only: no bar has moved
  // A bar gets a new line when it enters another tenth; 7 lies in the same tenth as 0.
  s.percent[0] = 7;
  view.Show(s);                        // still in the first tenth
  s.percent[0] = 100;
  // Ranges are counted from the first section and bars from the preparation before it, so range 0
  // belongs to bar 1. That is why a line for the Pre-Loader appears while its bar is still at 0%.
  s.range[0] = "[0x000000..0x000030]";
  view.Show(s);
  // Changes the end of the port line from "keine Verbindung" to "verbunden", so that line is
  // written again.
  s.linked = true;
  s.percent[1] = 45;
  view.Show(s);
  view.Show(s);                        // nothing changed
  s.phase = "Flash wird gelöscht \u2026 0 s";
  view.Show(s);
  view.Show(s);                        // the same second: no line
  s.phase = "Flash wird gelöscht \u2026 1 s";
  view.Show(s);
  s.phase = "";
  view.Show(s);                        // the step is over: no line of its own
  view.Message("Fehler! something");
  // Nine calls of Show give seven lines: some give none, and the third gives two, for the finished
  // preparation and for the new range.
  EXPECT_EQ(Captured(out),
            "COM1:38400,n,8,1: open, keine Verbindung\n"
            "Vorbereiten 100%\n"
            "Pre-Loader 0% [0x000000..0x000030]\n"
            "COM1:38400,n,8,1: open, verbunden\n"
            "Pre-Loader 45% [0x000000..0x000030]\n"
            "Flash wird gelöscht \u2026 0 s\n"
            "Flash wird gelöscht \u2026 1 s\n");
  // Messages go to the error stream, so redirecting stdout keeps the progress apart from them.
  EXPECT_EQ(Captured(err), "Fehler! something\n");
  std::fclose(out);
  std::fclose(err);
}

TEST(CliProgress, OnATerminalAMessageMovesTheBarsBelowIt) {
  std::FILE* out = std::tmpfile();
  // With one stream for both, the order of bars and messages can be read from the text.
  std::FILE* err = out;  // one terminal for both
  ProgressView view(true, out, err, 80);
  ProgressSnapshot s;
  s.port = "COM1:38400,n,8,1: open";
  s.percent[3] = 50;
  s.range[2] = "[0x020000..0x021000]";
  view.Show(s);
  view.Show(s);  // unchanged: nothing is written
  view.Message("Fehler! x");
  view.Show(s);
  const std::string text = Captured(out);
  // The bar has 36 cells, so 50% fills 18. Range 2 belongs to bar 3, the firmware.
  const std::string firmwareBar =
      "Firmware      [" + std::string(18, '#') + std::string(18, '-') + "]  50%  [0x020000..0x021000]";
  // Drawn, cleared for the message (five lines up, erase below), drawn again.
  const size_t first = text.find(firmwareBar);
  ASSERT_NE(first, std::string::npos) << text;
  // Five lines up are the port line and the four bars. The sequence has 8 characters, which is why
  // the message is expected at clear + 8.
  const size_t clear = text.find("\x1b[5A\r\x1b[J", first);
  ASSERT_NE(clear, std::string::npos);
  EXPECT_EQ(text.find("Fehler! x\n", clear), clear + 8);
  EXPECT_NE(text.find(firmwareBar, clear), std::string::npos);
  // The first move upwards is the one made for the message, so the second Show wrote nothing.
  EXPECT_EQ(text.find("\x1b[5A", first), clear);  // no redraw while unchanged
  // A step that moves no bar adds its line under the bars; when it is over the block is one
  // line shorter again and nothing of the line is left.
  s.phase = "Flash wird gelöscht \u2026 2 s";
  view.Show(s);
  s.phase = "";
  view.Show(s);
  // Captured returns everything from the start again; cutting off the length of the earlier text
  // leaves what the last two calls wrote.
  const std::string after = Captured(out).substr(text.size());
  const size_t phase = after.find("\r\x1b[2KFlash wird gelöscht \u2026 2 s\n");
  ASSERT_NE(phase, std::string::npos) << after;
  // The block had six lines with the step's line, so the cursor has to climb six. Five would leave
  // the old port line standing above the new block.
  EXPECT_NE(after.find("\x1b[6A", phase), std::string::npos);
  // The new block is a line shorter, and erasing to the end of the screen removes the rest of the
  // old one.
  EXPECT_EQ(after.substr(after.size() - 3), "\x1b[J");
  // Closed once, as both names stand for the same stream.
  std::fclose(out);
}

// ---- packing ----

TEST(CliPack, CpuIdIsWrittenAsTheTargetAnswersIt) {
  // Two digits in capitals behind a small x. A single digit is padded, so 0X5 becomes 0x05.
  EXPECT_EQ(NormalizeCpuId("0xc5"), "0xC5");
  EXPECT_EQ(NormalizeCpuId("0X5"), "0x05");
  // The prefix is required, so "C5" and "197" are refused instead of guessed to be hexadecimal or
  // decimal.
  for (const char* bad : {"C5", "0x", "0x123", "0xG1", "197", ""}) EXPECT_THROW(NormalizeCpuId(bad), UsageError) << bad;
}

TEST(CliPack, AHexFileIsRefusedWithItsFileAndLine) {
  using engine_test::EofRecord;
  using engine_test::HexRecord;
  TempDir dir;
  const std::string good1 = HexRecord(0, 0x10, {1, 2, 3});
  const std::string good2 = HexRecord(0, 0x13, {4});
  std::string badSum = good2;
  // Swaps the last digit for another valid one, so the record still reads as hexadecimal and fails
  // at its checksum alone.
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  // The line number is that of the offending line, counted from 1. A missing end record is
  // reported at the last line that is there.
  const struct {
    std::string text;
    std::string message;  // behind "<path> "
  } cases[] = {
      {good1 + "\n" + badSum + "\n" + EofRecord() + "\n", "line 2: wrong checksum"},
      {good1 + "\n" + good2 + "\n", "line 2: the file ends without its end-of-file record (:00000001FF)"},
      {good1 + "\n\n" + EofRecord() + "\n", "line 2: empty line before the end-of-file record"},
      {"; made by hand\n" + EofRecord() + "\n", "line 1: not an Intel HEX record (no ':' at its start)"},
      {good1 + "  \n" + EofRecord() + "\n", "line 1: characters behind the checksum"},
      {":0100000G00\n" + EofRecord() + "\n", "line 1: a character that is no hexadecimal digit"},
      {":000000\n" + EofRecord() + "\n", "line 1: the record is too short"},
      {HexRecord(6, 0, {}) + "\n" + EofRecord() + "\n", "line 1: record type 06 is not Intel HEX"},
      {good1 + "\n" + EofRecord() + "\n" + good2 + "\n", "line 3: text behind the end-of-file record"},
      {"", ": the file is empty"},
  };
  for (const auto& c : cases) {
    const std::string path = dir / "part.hex";
    cli_test::WriteFile(path, c.text);
    std::vector<std::string> notes;
    try {
      ReadHexSection(path, notes);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const PackError& e) {
      // For an empty file there is no line to name, and the colon follows the path without a
      // blank.
      const std::string expected = path + (c.message[0] == ':' ? "" : " ") + c.message;
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  try {
    std::vector<std::string> notes;
    ReadHexSection(dir / "missing.hex", notes);
    ADD_FAILURE();
  } catch (const PackError& e) {
    // The reason is the system's own text for a file that does not exist.
    EXPECT_EQ(std::string(e.what()), dir / "missing.hex" + ": No such file or directory");
  }
}

TEST(CliPack, TheContainerHoldsExactlyWhatTheDownloadWillSend) {
  using engine_test::EofRecord;
  using engine_test::HexRecord;
  TempDir dir;
  // What a linker writes: CR LF line ends, a start address record, empty lines at the end.
  const std::vector<std::string> firmware = {engine_test::LinearBase(2), HexRecord(0, 0, {0xAA, 0xBB}),
                                             HexRecord(0, 0x10, {0xCC}), EofRecord()};
  std::string firmwareText;
  for (size_t i = 0; i < firmware.size(); ++i) {
    if (i == 3) firmwareText += HexRecord(5, 0, {0, 2, 0, 0}) + "\r\n";
    firmwareText += firmware[i] + "\r\n";
  }
  cli_test::WriteFile(dir / "fw.hex", firmwareText + "\r\n\r\n");
  // The last line has no line end, which must be accepted as well.
  cli_test::WriteFile(dir / "pre.hex", HexRecord(0, 0, {1, 2, 3, 4}) + "\n" + EofRecord());
  cli_test::WriteFile(dir / "fl.hex", HexRecord(0, 0x400, {5, 6}) + "\n" + EofRecord() + "\n");

  std::vector<std::string> notes;
  // A braced list is evaluated from left to right, so the notes come in the order of the files.
  // The places match the section indices used below.
  std::vector<std::string> sections[3] = {ReadHexSection(dir / "pre.hex", notes),
                                          ReadHexSection(dir / "fl.hex", notes),
                                          ReadHexSection(dir / "fw.hex", notes)};
  EXPECT_EQ(sections[2], firmware);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], dir / "fw.hex" + " line 4: start address record (type 05) left out");

  PackRequest request;
  request.sDevice = "1";
  // Holds a second "=", so the header must be split at the first one and the rest kept as the
  // value.
  request.sVersion = "3.1=beta";
  request.sCpuId = "0x5A";
  request.sIdentNr = "";
  const std::string out = dir / "out.fwc";
  WriteFileWhole(out, ContainerText(request, sections));
  // Read back with the scanner and not compared as text: what counts is what a reader of the
  // container finds.
  const ContainerInfo info = ScanContainerFile(out);
  EXPECT_EQ(info.sDevice, "1");
  EXPECT_EQ(info.sVersion, "3.1=beta");
  EXPECT_EQ(info.sCpuId, "0x5A");
  EXPECT_EQ(info.sIdentNr, "");
  EXPECT_EQ(info.sections[kPreLoader].sInfo, "[0x000000..0x000004]");
  EXPECT_EQ(info.sections[kFlashLoader].sInfo, "[0x000400..0x000402]");
  // The last byte lies at 0x020010, so the range ends at 0x020011. The gap between 0x020002 and
  // 0x020010 does not split it.
  EXPECT_EQ(info.sections[kFirmware].sInfo, "[0x020000..0x020011]");
  EXPECT_EQ(info.sections[kFirmware].dwZeilen, 5u);  // four records and the end marker
}

TEST(CliPack, AFailedWriteLeavesNoHalfFile) {
  TempDir dir;
  const std::string out = dir / "out.fwc";
  ::mkdir(out.c_str(), 0755);  // rename onto a directory fails
  EXPECT_THROW(WriteFileWhole(out, "#Ende\r\n"), PackError);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
  // The directory is still there and nothing lies beside it: the temporary file was removed after
  // the failed rename.
  EXPECT_EQ(left, (std::vector<std::string>{"out.fwc"}));

  const std::string file = dir / "kept.fwc";
  cli_test::WriteFile(file, "old");
  WriteFileWhole(file, "new");
  EXPECT_EQ(cli_test::ReadFile(file), "new");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask can be read just by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The new file must have the rights of a normally created one, 0644 under a mask of 022. A
  // temporary file made with mkstemp starts at 0600 and would carry that over with the rename.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
