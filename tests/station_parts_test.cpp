// The pieces of a station run that need no process: the result record, the table, the
// report's appending, the text conversion of the JSON output, the repeatable option.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Args.h"
#include "cli/Json.h"
#include "cli/ResultRecord.h"
#include "cli/StationView.h"
#include "job/DownloadData.h"

namespace {

using nlohmann::json;

// One fully filled failure record that the tests below share. They copy it and overwrite single
// fields, so changing a value here also changes what those tests expect.
TargetOutcome FailedOutcome() {
  TargetOutcome o;
  o.port = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.3:1.0-port0";
  o.device = "/dev/ttyUSB3";
  o.wCOM = 1;
  o.baud = 115200;
  o.start = std::chrono::system_clock::now();
  o.seconds = 1.23456;
  o.nStatus = stFehler;
  o.errorText = "keine Antwort auf 0x00 — ist das Gerät angeschlossen und eingeschaltet?";
  o.codeName = "E_RxCpuId";
  o.errorStage = "CPU-ID";
  o.header[0] = "1";
  o.header[2] = "0xC5";
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the f would become part of the escape after Pr.
  o.header[3] = "Pr\xFC" "f\x80";  // Windows-1252: "Prüf€"
  // The record test expects 129 for the firmware stage's "sent": 50 percent of 259 is 129.5, cut
  // down rather than rounded up. The stages not set here keep their defaults, and the pre-loader's
  // "sent" is expected as 0.
  o.stages[2] = {259, 50};
  return o;
}

// `text` against a shape where 'd' stands for a digit and '+' for either sign; every other
// character stands for itself.
bool HasShape(const std::string& text, const std::string& shape) {
  // Equal lengths are required first, so the loop can index both strings with the same i and
  // trailing text cannot slip through.
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The cast is needed because isdigit is undefined for negative values, which a plain char
    // above 0x7F can have.
    const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                    : shape[i] == '+' ? (c == '+' || c == '-')
                                      : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

TEST(StationRecord, TheRecordCarriesTheFailureAndTheContainer) {
  // Dumping and parsing again tests the text that would be written, not just the object in memory.
  // By default dump() throws on invalid UTF-8, so the Windows-1252 bytes in the header have to be
  // converted before this point.
  const json j = json::parse(RecordJson(FailedOutcome(), {"/tmp/app.fwc", std::string(64, 'a')}, "station-3").dump());
  EXPECT_EQ(j.at("host"), "station-3");
  EXPECT_EQ(j.at("outcome"), "failed");
  EXPECT_EQ(j.at("result"), "Download mit Fehler abgebrochen");
  EXPECT_EQ(j.at("code"), "E_RxCpuId");
  EXPECT_EQ(j.at("error"), "keine Antwort auf 0x00 — ist das Gerät angeschlossen und eingeschaltet?");
  EXPECT_EQ(j.at("error_stage"), "CPU-ID");
  // at() throws on a missing key, so this demands that the key is present and holds null.
  EXPECT_TRUE(j.at("error_line").is_null());
  EXPECT_TRUE(j.at("cpu_id_answered").is_null());
  EXPECT_EQ(j.at("container").at("ident_nr"), "Prüf€");
  EXPECT_EQ(j.at("container").at("sha256"), std::string(64, 'a'));
  // 1.23456 s is recorded to three decimals.
  EXPECT_DOUBLE_EQ(j.at("seconds").get<double>(), 1.235);
  EXPECT_EQ(j.at("stages").at("firmware").at("sent"), 129);
  EXPECT_EQ(j.at("stages").at("preloader").at("sent"), 0);
  // ISO 8601 with the zone's offset.
  EXPECT_TRUE(HasShape(j.at("start").get<std::string>(), "dddd-dd-ddTdd:dd:dd.ddd+dd:dd")) << j.at("start");
}

TEST(StationRecord, TheTableShowsTheReasonAndItsCodeOnOneLine) {
  TargetOutcome done = FailedOutcome();
  done.port = "COM2";
  done.nStatus = stBeendet;
  done.errorText.clear();
  done.codeName.clear();
  done.cpuIdAnswered = "0xC5";
  TargetOutcome wrong = FailedOutcome();
  wrong.errorText = "Fehler! Die CPU antwortet mit der falschen Kennung!\nist:0x11  soll:0xC5";
  wrong.codeName = "E_CpuId";
  const std::string table = SummaryTable({done, wrong});
  // One heading line plus two rows. The line break inside the second error text has to turn into a
  // space, otherwise there would be a fourth newline.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << table;
  EXPECT_NE(table.find("COM2"), std::string::npos);
  EXPECT_NE(table.find("0xC5"), std::string::npos);
  EXPECT_NE(table.find("Fehler! Die CPU antwortet mit der falschen Kennung! ist:0x11  soll:0xC5 (E_CpuId)"),
            std::string::npos)
      << table;
  // The result column begins in the same place on every line.
  const size_t first = table.find("result");
  // Offset of the result within the first row: its position in the whole table, less everything up
  // to and including the heading's newline.
  const size_t second = table.find("Download beendet") - table.find('\n') - 1;
  EXPECT_EQ(first, second) << table;
}

TEST(StationRecord, AppendingWritesEveryLineWholeBehindWhatIsThere) {
  // A writable array, because mkstemp replaces the X characters in place with the name it chose.
  char path[] = "/tmp/vantrel-report-XXXXXX";
  const int made = ::mkstemp(path);
  ASSERT_GE(made, 0);
  ASSERT_EQ(::write(made, "{}\n", 3), 3);
  ::close(made);
  File file = File::Open(path, OpenMode::Append);
  EXPECT_EQ(AppendWhole(file, "{\"a\":1}\n{\"b\":2}\n"), "");
  file.Close();
  // Writes to /dev/full fail with "no space left", which exercises the error path. The check is
  // skipped where the device cannot be opened.
  File full = File::Open("/dev/full", OpenMode::Append);
  if (full.IsOpen()) {
    EXPECT_NE(AppendWhole(full, "{}\n"), "") << "a full disk is reported";
  }
  std::ifstream in(path);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // With exceptions turned off, a torn line parses to a discarded value, which is no object, so
    // the test reports it and goes on counting.
    EXPECT_TRUE(json::parse(line, nullptr, false).is_object()) << line;
    ++n;
  }
  // The line written before the append plus the two appended ones.
  EXPECT_EQ(n, 3);
  ::unlink(path);
}

TEST(StationJson, TextsThatAreNoUtf8AreReadAsWindows1252) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},         // UTF-8 stays
      {"Gr\xFC\xDF" "e", "Grüße"},                 // Latin-1 bytes
      {"\x80 \x9F \x81", "€ Ÿ \xC2\x81"},          // the 0x80..0x9F block, unused bytes kept
      {"quote\" back\\ tab\t esc\x1B", "quote\" back\\ tab\t esc\x1B"},
  };
  // Each text is checked twice: converted directly, and as a JSON string parsed back, which also
  // covers the escaping of quotes, backslashes and control characters.
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8Text(c.in), c.out);
    EXPECT_EQ(json::parse(JsonString(c.in)).get<std::string>(), c.out) << JsonString(c.in);
  }
}

TEST(StationArgs, PortMayBeRepeatedOtherOptionsMayNot) {
  const ArgRules rules{{"--port", "--baud"}, {"--json"}, 1, 1, {"--port"}};
  const ParsedArgs a = ParseArgs({"x.fwc", "--port", "A", "--port=B", "--port", "C"}, rules);
  EXPECT_EQ(a.All("--port"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(a.Value("--port"), "A");
  EXPECT_TRUE(a.All("--baud").empty());
  EXPECT_THROW(ParseArgs({"x.fwc", "--baud", "1", "--baud", "2"}, rules), UsageError);
  // The same option list without the final set of repeatable names: now a second --port is refused
  // as well.
  EXPECT_THROW(ParseArgs({"x.fwc", "--port", "A", "--port", "B"}, ArgRules{{"--port", "--baud"}, {"--json"}, 1, 1}),
               UsageError);
}

}  // namespace

namespace {

// Returns everything written to `f` since it was created, not just what is new. Reading to the end
// leaves the position there, so a view can go on writing behind it and the file can be captured
// again.
std::string Captured(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

std::vector<StationRow> Rows(uint32_t firstPercent, const std::string& secondStatus) {
  StationRow a{"/dev/ttyUSB0", "Firmware", firstPercent, true, ""};
  StationRow b{"COM12", "Pre-Loader", 0, false, secondStatus};
  return {a, b};
}

TEST(StationView, WithoutATerminalEachChangeIsOneLineNamingItsPort) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  StationView view(false, out, err, 80);
  view.Show(Rows(0, ""));
  view.Show(Rows(5, ""));   // the same tenth: nothing
  // 12 lies in another tenth than the 0 last printed, so a line appears, and it shows the exact
  // 12%, not the tenth.
  view.Show(Rows(12, ""));
  view.Show(Rows(12, "Download mit Fehler abgebrochen"));
  // Neither row differs from the call before, so nothing is added.
  view.Show(Rows(12, "Download mit Fehler abgebrochen"));
  view.Message("COM12: Fehler! Die CPU antwortet mit der falschen Kennung!");
  EXPECT_EQ(Captured(out),
            "/dev/ttyUSB0: Firmware 0%\n"
            "COM12: Pre-Loader 0%\n"
            "/dev/ttyUSB0: Firmware 12%\n"
            "COM12: Download mit Fehler abgebrochen\n");
  EXPECT_EQ(Captured(err), "COM12: Fehler! Die CPU antwortet mit der falschen Kennung!\n");
  std::fclose(out);
  std::fclose(err);
}

TEST(StationView, OnATerminalTheLinesAreRedrawnInPlace) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  StationView view(true, out, err, 60);
  view.Show(Rows(40, ""));
  const std::string first = Captured(out);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2) << first;
  EXPECT_EQ(first.find("\x1b[2A"), std::string::npos) << "nothing to move over yet";
  EXPECT_NE(first.find("/dev/ttyUSB0  Firmware      40%"), std::string::npos) << first;
  // The port column is as wide as the longest port.
  EXPECT_NE(first.find("COM12         Pre-Loader     0%"), std::string::npos) << first;

  view.Show(Rows(40, ""));  // unchanged: nothing drawn
  EXPECT_EQ(Captured(out), first);
  view.Show(Rows(50, "Download beendet"));
  // The capture holds both drawings, so the first one is cut off the front.
  const std::string second = Captured(out).substr(first.size());
  EXPECT_EQ(second.rfind("\x1b[2A", 0), 0u) << "up over the two lines, then drawn again";
  EXPECT_NE(second.find("COM12         Download beendet"), std::string::npos) << second;
  // Measures each finished line in bytes without its newline: at most 67, being less than the 60
  // columns plus 8 allowed for escape sequences.
  for (size_t start = 0, end; (end = second.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LT(end - start, 60u + 8u) << "no line wraps (escape sequences aside)";
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
