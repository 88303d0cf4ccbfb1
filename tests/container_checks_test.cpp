// What the download sends is the container it checked: misplaced section markers, a byte-order
// mark, what "info" and "pack" refuse, the decoder's state after a failure, and a container
// changed under a running download.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/Pack.h"
#include "container/ContainerPrepare.h"
#include "download/ThrdDownload.h"
#include "hex/IntelHexQuelt.h"
#include "support/answer_windows.h"
#include "support/cli_process.h"
#include "support/engine_container.h"
#include "support/notice_recorder.h"

namespace {

using namespace std::chrono_literals;
using engine_test::ContainerParts;
using engine_test::ContainerText;
using engine_test::EofRecord;
using engine_test::HexRecord;
using engine_test::LinearBase;
using engine_test::SmallContainer;
using engine_test::TempDir;

// What a preparation leaves behind for the tests: its verdict and the values it collected on the
// way.
struct Prepared {
  PrepareResult result;
  ContainerInfo info;
};

// Runs the preparation as far as its result. The reader it may hand out is a local and ends with
// this call, so the tests see the outcome and the collected values but cannot read on in the file.
Prepared Prepare(const std::string& path) {
  Prepared p;
  std::unique_ptr<TDateiRead> reader;
  p.result = PrepareContainer(path, reader, CollectInto(p.info));
  return p;
}

// ---- the preparation: markers and the byte-order mark ----

struct MarkerCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  // Gets its own copy of the parts and returns the full file text, so a row can alter the parts,
  // the finished text or the line ends.
  std::function<std::string(ContainerParts)> text;
  PrepareOutcome outcome;
  // Rows that expect Ready must still fill this in; the value is not compared there.
  TextId message;       // when it fails
  std::string problem;  // the detail named with it
};

// gtest finds this through the namespace of its argument, so it has to stay in the same namespace
// as the type.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

// Replaces the first occurrence only. A missing search text throws, because the case would
// otherwise test an unchanged container. The line end in the search text can matter: "#Ende\n"
// skips "#Ende PreLoader\n" and finds the final marker.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no \"" + from + "\" in the container");
  return text.replace(at, from.size(), to);
}

class Markers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(Markers, AreCheckedBeforeAnythingIsSent) {
  const MarkerCase& c = GetParam();
  TempDir dir;
  const Prepared p = Prepare(dir.Write("c.fwc", c.text(SmallContainer())));
  EXPECT_EQ(p.result.outcome, c.outcome);
  // Message and detail are meaningful after a failure alone; a container that is ready is instead
  // checked for a header value that was read.
  if (c.outcome == PrepareOutcome::Failed) {
    EXPECT_EQ(p.result.text, c.message);
    EXPECT_EQ(p.result.sProblem, c.problem);
  } else {
    EXPECT_EQ(p.info.sDevice, "1");
  }
}

// The small container has 4 header lines, then the pre-loader's start marker on line 5; its
// flash loader starts on line 11, its firmware on line 19, and "#Ende" is line 39.
INSTANTIATE_TEST_SUITE_P(
    Table, Markers,
    ::testing::Values(
        MarkerCase{"AWholeContainerIsReady", [](ContainerParts p) { return ContainerText(p); },
                   PrepareOutcome::Ready, TextId::HexFileReadError, ""},
        MarkerCase{"AMisspelledStartMarkerLeavesItsEndWithoutStart",
                   [](ContainerParts p) { return Replace(ContainerText(p), "#Start Firmware", "#Start firmware"); },
                   PrepareOutcome::Failed, TextId::HexFileReadError,
                   "line 38: \"#Ende Firmware\" without \"#Start Firmware\" before it"},
        MarkerCase{"AnEndMarkerTwice",
                   [](ContainerParts p) {
                     return Replace(ContainerText(p), "#Ende PreLoader\n", "#Ende PreLoader\n#Ende PreLoader\n");
                   },
                   PrepareOutcome::Failed, TextId::HexFileReadError,
                   "line 11: \"#Ende PreLoader\" without \"#Start PreLoader\" before it"},
        MarkerCase{"ASectionTwice",
                   [](ContainerParts p) {
                     return Replace(ContainerText(p), "#Ende\n",
                                    "#Start PreLoader\n" + EofRecord() + "\n#Ende PreLoader\n#Ende\n");
                   },
                   PrepareOutcome::Failed, TextId::HexFileReadError, "line 39: a second \"#Start PreLoader\""},
        MarkerCase{"AStartInsideAnOpenSection",
                   [](ContainerParts p) { return Replace(ContainerText(p), "#Ende PreLoader\n", ""); },
                   PrepareOutcome::Failed, TextId::HexFileReadError,
                   "line 10: \"#Start FlashLoader\" before \"#Ende PreLoader\""},
        MarkerCase{"AByteOrderMarkBeforeTheFirstHeaderLineIsPassedOver",
                   [](ContainerParts p) { return "\xEF\xBB\xBF" + ContainerText(p); },
                   PrepareOutcome::Ready, TextId::HexFileReadError, ""},
        MarkerCase{"AByteOrderMarkWithCrLfLineEnds",
                   [](ContainerParts p) { return "\xEF\xBB\xBF" + ContainerText(p, "\r\n"); },
                   PrepareOutcome::Ready, TextId::HexFileReadError, ""},
        MarkerCase{"AByteOrderMarkInFrontOfTheOnlyDeviceLineOfLineTwo",
                   [](ContainerParts p) {
                     return Replace(ContainerText(p), "#Device=1\n", "#Version=0\n\xEF\xBB\xBF#Device=1\n");
                   },
                   PrepareOutcome::Failed, TextId::UnsupportedDevice, "\"Device\" is \"\", not \"1\""}),
    [](const auto& info) { return std::string(info.param.name); });

// dwStart is a position in the file as it lies on disk. The mark is skipped as text but its three
// bytes still count, so each section starts three bytes later than in the plain file.
TEST(Markers, TheSectionStartsOfAByteOrderMarkedContainerCountItsBytes) {
  TempDir dir;
  const std::string text = ContainerText(SmallContainer());
  const Prepared plain = Prepare(dir.Write("plain.fwc", text));
  const Prepared marked = Prepare(dir.Write("marked.fwc", "\xEF\xBB\xBF" + text));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(marked.info.sections[i].dwStart, plain.info.sections[i].dwStart + 3) << i;
}

// ---- what the download would refuse later ----

struct RefusalCase {
  // Names the test, as in the marker table, and so follows the same rules.
  const char* name;
  // Alters the parts before the text is built from them, so markers and line ends stay correct and
  // the change is the one fault.
  std::function<void(ContainerParts&)> change;
  std::string refusal;  // "" = none
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const std::vector<RefusalCase> kRefusals = {
    {"None", [](ContainerParts&) {}, ""},
    {"AMissingSection", [](ContainerParts& p) { p.hasFlashLoader = false; }, "the FlashLoader section is missing"},
    {"AMissingPreLoader", [](ContainerParts& p) { p.hasPreLoader = false; }, "the PreLoader section is missing"},
    {"NoEndOfFileRecord", [](ContainerParts& p) { p.firmware.pop_back(); },
     "the Firmware section: no end-of-file record"},
    {"CharactersBehindAChecksum", [](ContainerParts& p) { p.flashLoader[1] += "00"; },
     "the FlashLoader section: line 13: characters behind the checksum"},
    {"ABlankBehindAChecksum", [](ContainerParts& p) { p.firmware[0] += " "; },
     "the Firmware section: line 20: characters behind the checksum"},
    {"ALinearAddressRecordOfThreeBytes",
     [](ContainerParts& p) { p.firmware.insert(p.firmware.begin(), HexRecord(4, 0, {0x00, 0x01, 0x00})); },
     "the Firmware section: line 20: an address record (type 04) with 3 data bytes instead of 2"},
    {"ASegmentAddressRecordOfFourBytes",
     [](ContainerParts& p) { p.flashLoader.insert(p.flashLoader.begin(), HexRecord(2, 0, {0, 0, 0, 0})); },
     "the FlashLoader section: line 12: an address record (type 02) with 4 data bytes instead of 2"},
    {"ALowerCaseCpuId", [](ContainerParts& p) { p.header[2] = "#CPU-ID=0xc5"; },
     "\"CPU-ID\" is \"0xc5\", not \"0x\" and two upper-case hexadecimal digits: the target's answer can never match it"},
    {"AOneDigitCpuId", [](ContainerParts& p) { p.header[2] = "#CPU-ID=0x5"; },
     "\"CPU-ID\" is \"0x5\", not \"0x\" and two upper-case hexadecimal digits: the target's answer can never match it"},
    {"NoCpuId", [](ContainerParts& p) { p.header.erase(p.header.begin() + 2); },
     "\"CPU-ID\" is \"\", not \"0x\" and two upper-case hexadecimal digits: the target's answer can never match it"},
    {"CharactersBehindAChecksumOfThePreLoaderWhichGoesAsBytes", [](ContainerParts& p) { p.preLoader[1] += "00"; },
     ""},
    {"TextBehindTheEndOfFileRecordIsNotSent",
     [](ContainerParts& p) { p.firmware.push_back("free text, not sent"); }, ""},
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Checks each change twice: through DownloadRefusals in this process and through the "info"
// command as a user runs it. Both must give the same words, the command with its own name in
// front.
TEST_P(Refusals, AreNamedByInfoWithExitCodeOne) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  ContainerParts parts = SmallContainer();
  c.change(parts);
  const std::string file = dir.Write("c.fwc", ContainerText(parts));

  const Prepared p = Prepare(file);
  // These faults do not fail the preparation itself. It reports Ready, and the refusals are
  // derived from the collected values afterwards.
  ASSERT_EQ(p.result.outcome, PrepareOutcome::Ready) << p.result.sProblem;
  const std::vector<std::string> refusals = DownloadRefusals(p.info);
  // Compares the whole list, so a second refusal caused by the same change fails too.
  EXPECT_EQ(refusals, c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal});

  const cli_test::ProcessResult r = cli_test::Run({VANTREL_CLI_PATH, "info", file});
  EXPECT_EQ(r.exitCode, c.refusal.empty() ? 0 : 1);
  EXPECT_EQ(r.err, c.refusal.empty() ? "" : "vantrel-cli info: " + c.refusal + "\n");
  EXPECT_NE(r.out.find("IdentNr  4711\n"), std::string::npos) << "the values are shown all the same:\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Info, ShowsTheStartOfASectionWhoseEndMarkerIsMissing) {
  TempDir dir;
  // Markers are case-sensitive, so the altered line does not close the firmware section.
  const std::string text = Replace(ContainerText(SmallContainer()), "#Ende Firmware\n", "#Ende firmware\n");
  const std::string file = dir.Write("c.fwc", text);
  // A section starts at the first byte after its start marker's line, so the marker's length with
  // its line end is added to its position.
  const size_t start = text.find("#Start Firmware\n") + std::string("#Start Firmware\n").size();

  const cli_test::ProcessResult r = cli_test::Run({VANTREL_CLI_PATH, "info", file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Firmware       start " + std::to_string(start)), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "vantrel-cli info: the Firmware section has no end marker \"#Ende Firmware\"\n");

  const cli_test::ProcessResult json = cli_test::Run({VANTREL_CLI_PATH, "info", file, "--json"});
  const nlohmann::json firmware = nlohmann::json::parse(json.out)["sections"]["firmware"];
  EXPECT_EQ(firmware["start"], start);
  // The line count stays 0 without an end marker, although records follow the start; only the
  // start position is known.
  EXPECT_EQ(firmware["lines"], 0);
}

TEST(Info, ShowsControlCharactersOfHeaderValuesEscaped) {
  TempDir dir;
  ContainerParts parts = SmallContainer();
  // The literal is split because a hex escape takes in every hex digit that follows: in one piece,
  // the "e" of "end" would belong to \x7F. The value itself mixes an escape sequence that clears a
  // terminal with two more control characters.
  parts.header[1] = "#Version=2.0\x1B[2J\x07\x7F" "end";
  parts.header[3] = "#IdentNr=\t4711";
  const cli_test::ProcessResult r = cli_test::Run({VANTREL_CLI_PATH, "info", dir.Write("c.fwc", ContainerText(parts))});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Version  2.0\\x1B[2J\\x07\\x7Fend\n"), std::string::npos) << r.out;
  // Escapes have exactly two digits, so the tab prints as \x09 and the "4711" behind it is the
  // value's own text.
  EXPECT_NE(r.out.find("IdentNr  \\x094711\n"), std::string::npos) << r.out;
  // No raw escape character may reach the output, where a terminal would act on it.
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
}

// ---- pack writes only what downloads ----

TEST(Pack, RefusesWhatTheDownloadWouldRefuse) {
  TempDir dir;
  const std::string good = dir.Write("good.hex", HexRecord(0, 0x100, {1, 2, 3}) + "\n" + EofRecord() + "\n");
  // The faulty record is the first line of the file, the line number the message has to name.
  const std::string wide =
      dir.Write("wide.hex", HexRecord(4, 0, {0, 1, 2}) + "\n" + HexRecord(0, 0x100, {1}) + "\n" + EofRecord() + "\n");
  // The two rows also fix the exit codes: 1 for a hex file whose content is refused, 2 for an
  // option value that is not accepted.
  const struct {
    const char* name;
    std::string device, firmware;
    int exitCode;
    std::string message;
  } cases[] = {
      {"an address record of three bytes", "1", wide, 1,
       "vantrel-cli pack: " + wide + " line 1: an address record (type 04) with 3 data bytes instead of 2\n"},
      {"a device the download does not support", "2", good, 2,
       "vantrel-cli pack: --device '2': the download supports only Device 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.Path("out.fwc");
    // The good file serves as pre-loader and flash loader in both rows, so that the device or the
    // firmware is the single fault.
    const cli_test::ProcessResult r =
        cli_test::Run({VANTREL_CLI_PATH, "pack", "--device", c.device, "--version", "1", "--cpu-id", "0xC5",
                       "--ident-nr", "1", "--preloader", good, "--flashloader", good, "--firmware", c.firmware,
                       "-o", out});
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Only the start of the error output is fixed; more text may follow the message.
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    // A refused pack leaves no file under the output name, not even a partial one.
    EXPECT_FALSE(cli_test::Exists(out));
  }
}

TEST(Pack, ChecksTheContainerItWroteBeforeItTakesItsName) {
  TempDir dir;
  // A container the download would refuse, written whole and checked: the old file stays.
  const std::string out = dir.Write("out.fwc", "old");
  ContainerParts parts = SmallContainer();
  // A fault that passes the preparation and is found by the download's own rules, so the check has
  // to go as far as the refusals.
  parts.header[2] = "#CPU-ID=0xc5";
  // CheckDownloadable is handed in as the check on the written file. When it throws, the new
  // content must not take the place of the old.
  EXPECT_THROW(WriteFileWhole(out, ContainerText(parts), CheckDownloadable), PackError);
  EXPECT_EQ(engine_test::ReadFile(out), "old");
}

// ---- the decoder after a failure ----

struct DecoderFailure {
  const char* name;
  std::string line;
};
// gtest names the case by this instead of dumping its bytes.
void PrintTo(const DecoderFailure& c, std::ostream* os) { *os << c.name; }

class DecoderAfterAFailure : public ::testing::TestWithParam<DecoderFailure> {};

// After a failed line, size and data pointer must be reset together; otherwise a caller that
// catches the exception could still read the size a bad line announced, or the data of the line
// before.
TEST_P(DecoderAfterAFailure, HasNoDataBeyondItsBuffer) {
  TIntelHexQuelt hex(true);
  hex.Start();
  // A valid record comes first so that the decoder holds two bytes. Without it, a size of 0 after
  // the failure could simply be the initial state.
  ASSERT_EQ(hex.ParseLine(":020000040000FA"), kRecordLinearBase);
  ASSERT_EQ(hex.bSize, 2);
  EXPECT_THROW(hex.ParseLine(GetParam().line), E_IntelHexQuelt);
  EXPECT_EQ(hex.bSize, 0);
  EXPECT_EQ(hex.pData(), nullptr);
}

// Several rows announce 0xFF, or 255, data bytes, so a size taken over too early would show. In
// the wrong checksum's row the bytes add up to 9, so F7 would be right, not F0. The one-byte
// address record has a correct checksum: 01 + 04 + 00 is 5, and its complement is FB. Its length
// is the only fault.
INSTANTIATE_TEST_SUITE_P(
    Table, DecoderAfterAFailure,
    ::testing::Values(DecoderFailure{"ABadDigitInTheType", ":FF0000ZZ00"},
                      DecoderFailure{"ABadDigitInTheData", ":FF000000ZZ" + std::string(508, '0')},
                      DecoderFailure{"TooFewDataPairs", ":FF00000000000000"},
                      DecoderFailure{"AWrongChecksum", ":03000000010203F0"},
                      DecoderFailure{"AnAddressRecordOfOneByte", ":0100000400FB"},
                      DecoderFailure{"ALineTooShort", ":0000"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a container changed under a running download ----

// How a container changes on disk while a download runs.
enum class Change {
  // The old name now leads to another file, while a descriptor opened earlier still reads the old
  // one.
  Renamed,             // a build writes a new file and renames it over the old name
  // A descriptor opened earlier sees the new bytes, as it is still the same file.
  RewrittenInPlace,    // the same file truncated and written again
  RewrittenSameTime,   // the same, with its modification time set back: only the content tells
};

// Where the run is held while the file changes.
enum class Hold {
  Reset,  // a long reset: the change comes before the pre-loader
  Erase,  // a long flash erase: the change comes before the firmware
};

struct ChangeCase {
  const char* name;
  Change change;
  Hold hold;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// Changes the file in the requested way and checks that the change took place as meant. The
// assertions leave this function alone: a failure is recorded, but the calling test goes on.
void ChangeContainer(const std::string& path, const std::string& text, Change change) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // Text and name are exchanged in one step, since the temporary file is complete before the
  // rename. The size and time checks below concern the file that is rewritten in place.
  if (change == Change::Renamed) {
    const std::string temp = path + ".new";
    cli_test::WriteFile(temp, text);
    ASSERT_EQ(::rename(temp.c_str(), path.c_str()), 0);
    return;
  }
  // Without O_CREAT and by truncating, the same file is kept; a new one would turn this into the
  // rename case.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  if (change == Change::RewrittenSameTime) {
    // The times read before the change are put back after the write, because writing sets the
    // modification time anew.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
  }
  ::close(fd);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A different length would give the change away by itself and leave the harder cases untested.
  ASSERT_EQ(after.st_size, before.st_size) << "the new container must be as long as the old one";
  if (change == Change::RewrittenSameTime) {
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  }
}

class ChangedContainer : public ::testing::TestWithParam<ChangeCase> {};

// Holds a real download against the simulator at a chosen moment, changes the container there and
// lets the run go on. The run must end in an error, and the simulator's summary must show no byte
// of the new file.
TEST_P(ChangedContainer, FailsTheRunBeforeAnythingOfTheNewFileIsSent) {
  const ChangeCase& c = GetParam();
  // The same shape with other bytes: had the run gone on, the simulator would have seen them.
  ContainerParts newer = SmallContainer();
  // Still 24 bytes, as in the old pre-loader, but from another pattern.
  newer.preLoader = engine_test::DataRecords(0x0100, engine_test::PatternBytes(24, 11), 16);
  newer.preLoader.push_back(EofRecord());
  newer.firmware = engine_test::DataRecords(0x10000, engine_test::PatternBytes(256, 13), 16);
  newer.firmware.push_back(EofRecord());
  const std::string oldText = ContainerText(SmallContainer());
  const std::string newText = ContainerText(newer);
  // ChangeContainer relies on equal lengths for a rewrite in place.
  ASSERT_EQ(oldText.size(), newText.size());
  ASSERT_NE(oldText, newText);

  test_support::ScaledAnswerWindows windows;
  TempDir dir;
  NoticeRecorder notices;
  const std::string container = dir.Write("app.fwc", oldText);
  // The simulator checks everything it receives against the container as it was.
  const std::string checked = dir.Write("checked.fwc", oldText);
  std::vector<std::string> simArgs = {"--container", checked, "--once", "--json"};
  // Three seconds of erasing leave time to change the file after the flash loader and before the
  // firmware.
  if (c.hold == Hold::Erase) simArgs.insert(simArgs.end(), {"--erase-ms", "3000"});
  cli_test::Sim sim(VANTREL_SIM_PATH, dir.path(), simArgs);
  // The port is asked for further down, so the simulator has to be up first.
  ASSERT_TRUE(sim.Ready());

  TDownloadData data(ProgramSetup{dir.Path("v.ini"), dir.Path("trace.log")});
  data.pComDrv->sDevice = sim.Port();
  data.pComDrv->dwBaud = 115200;
  // This time alone stretches the reset: three seconds when the change must fall into it, 150 ms
  // when the erase is the place to hold.
  data.pProfile->PutString("dwTimeRtsH0", c.hold == Hold::Reset ? "3000" : "150");
  data.pProfile->PutString("dwTimeRtsL", "20");
  data.pProfile->PutString("dwTimeRtsH1", "20");
  data.pQuellDatei = std::make_unique<TDateiName>(container);

  // The window's part: take every repaint request, so that the engine goes on.
  const auto runUntil = [&](TThrdDownload& worker, const std::function<bool()>& condition) {
    // A limit so that a hanging engine fails the test instead of blocking it.
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!condition() && !worker.Finished() && std::chrono::steady_clock::now() < end) {
      data.fUpdate = false;
      std::this_thread::sleep_for(2ms);
    }
    // Asked once more after the loop, so that a condition that came true just as the worker
    // finished still counts.
    return condition();
  };
  // Declared outside the block because it is asserted after the worker is gone and the simulator
  // has stopped.
  bool held;
  {
    TThrdDownload worker(&data);
    // The reset writes its times back as it begins (dwDtrFrequenz is not in the file
    // before); the flash loader's last line is its end-of-file record, counted before it is
    // sent.
    held = runUntil(worker, [&] {
      if (c.hold == Hold::Reset) return !data.pProfile->GetString("dwDtrFrequenz", "").empty();
      // Read once, so that both uses below work with the same count. It must exceed 1: with n = 1
      // the threshold would be 0 percent and true at once.
      const uint32_t n = data.dwZeilenFlashLoader;
      // With the small container's six lines the threshold is 5 * 100 / 6 = 83 percent, so the
      // wait ends once five of the six lines are counted.
      return n > 1 && data.dwProzentFlashLoader >= (n - 1) * 100 / n;
    });
    // If the moment was missed the file stays as it is; the test then fails below with that
    // reason.
    if (held) ChangeContainer(container, newText, c.change);
    // A condition that is never true: this waits for the worker's end or the time limit.
    runUntil(worker, [] { return false; });
    EXPECT_TRUE(worker.Finished());
  }
  // The port is closed before the simulator is stopped, and both come after the worker's block, so
  // nothing uses the port any more.
  data.pComDrv->Close();
  const cli_test::ProcessResult simResult = sim.Stop();
  // Asserted only now, so that worker, port and simulator are already wound down when the test
  // leaves here.
  ASSERT_TRUE(held) << "the run ended before the file could be changed: "
                    << cli_test::TraceErrors(dir.Path("trace.log"));

  EXPECT_EQ(data.nStatus, stFehler);
  // Exactly one message box: the failure is shown once and not followed by others. The assertion
  // also protects the access to the first element.
  ASSERT_EQ(notices.Boxes().size(), 1u) << cli_test::TraceErrors(dir.Path("trace.log"));
  EXPECT_EQ(notices.Boxes()[0].text, "Die Hex-Datei wurde nach der Prüfung geändert!");
  EXPECT_EQ(notices.Boxes()[0].caption, "Fehler!");

  ASSERT_FALSE(simResult.out.empty()) << simResult.err;
  // With --json the summary is the last line of the output; lines before it are not part of it.
  const nlohmann::json summary = nlohmann::json::parse(cli_test::LastLine(simResult.out));
  // The simulator compares what it receives with checked.fwc, the old text. An empty list
  // therefore means that no byte of the new file arrived.
  EXPECT_EQ(summary["violations"], nlohmann::json::array()) << simResult.err;
  EXPECT_EQ(summary["firmware"]["lines"], 0);
  // Held in the reset, the run must end before the first section, so all counts are 0.
  if (c.hold == Hold::Reset) {
    EXPECT_EQ(summary["preloader"]["bytes"], 0);
    EXPECT_EQ(summary["flashloader"]["lines"], 0);
  } else {
    EXPECT_EQ(summary["preloader"]["bytes"], 24) << "the pre-loader came from the file as checked";
    EXPECT_EQ(summary["flashloader"]["lines"], 6);
  }
}

// The three ways of changing the file, each at both moments.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangedContainer,
    ::testing::Values(ChangeCase{"RenamedOverDuringTheReset", Change::Renamed, Hold::Reset},
                      ChangeCase{"RewrittenDuringTheReset", Change::RewrittenInPlace, Hold::Reset},
                      ChangeCase{"RewrittenWithItsOldTimeDuringTheReset", Change::RewrittenSameTime, Hold::Reset},
                      ChangeCase{"RenamedOverDuringTheErase", Change::Renamed, Hold::Erase},
                      ChangeCase{"RewrittenDuringTheErase", Change::RewrittenInPlace, Hold::Erase},
                      ChangeCase{"RewrittenWithItsOldTimeDuringTheErase", Change::RewrittenSameTime, Hold::Erase}),
    [](const auto& info) { return std::string(info.param.name); });

// A section without its end-of-file record: nothing of it, nor of the next section, is sent as
// its own; the download refuses the container before the target is woken.
TEST(SectionWithoutEndOfFile, IsNotSentBeyondItsEndMarker) {
  ContainerParts parts = SmallContainer();
  // Takes away the last record, the end-of-file record; the end marker itself stays in place.
  parts.flashLoader.pop_back();
  test_support::ScaledAnswerWindows windows;
  TempDir dir;
  NoticeRecorder notices;
  const std::string container = dir.Write("app.fwc", ContainerText(parts));
  // Without the container the simulator takes whatever lines come; it knows the pre-loader's length.
  cli_test::Sim sim(VANTREL_SIM_PATH, dir.path(), {"--preloader-bytes", "24", "--erase-ms", "100", "--once", "--json"});
  ASSERT_TRUE(sim.Ready());
  TDownloadData data(ProgramSetup{dir.Path("v.ini"), dir.Path("trace.log")});
  data.pComDrv->sDevice = sim.Port();
  data.pComDrv->dwBaud = 115200;
  data.pProfile->PutString("dwTimeRtsH0", "150");
  data.pProfile->PutString("dwTimeRtsL", "20");
  data.pProfile->PutString("dwTimeRtsH1", "20");
  data.pQuellDatei = std::make_unique<TDateiName>(container);
  {
    TThrdDownload worker(&data);
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!worker.Finished() && std::chrono::steady_clock::now() < end) {
      data.fUpdate = false;
      std::this_thread::sleep_for(2ms);
    }
    // The results below are settled only when the worker has finished.
    ASSERT_TRUE(worker.Finished());
  }
  data.pComDrv->Close();
  const cli_test::ProcessResult simResult = sim.Stop();

  EXPECT_EQ(data.nStatus, stFehler);
  // Refused before the target is woken, as "info" refuses it: nothing at all is sent.
  EXPECT_EQ(simResult.out.find("\"download\""), std::string::npos) << simResult.out;
}

// ---- the reader: the file it opened, or a failure ----

TEST(Reader, RefusesABlockOfAFileChangedSinceItWasOpened) {
  TempDir dir;
  // Longer than one block of the reader, so that the second block is read after the change.
  std::string text;
  while (text.size() < 200 * 1024) text += "line " + std::to_string(text.size()) + "\n";
  const std::string path = dir.Write("t.txt", text);
  TDateiRead reader(path);
  // From here on the reader is bound to this state of the file; later checks compare against it.
  reader.Open();
  EXPECT_EQ(reader.ReadLine(), "line 0");
  // Must not throw on the untouched file, otherwise the exception expected after the change would
  // prove nothing.
  reader.CheckUnchanged();
  std::string other = text;
  // Position 102400 lies inside the text of at least 204800 bytes. The lines contain no "X", so
  // the content surely differs while the length stays the same.
  other[100 * 1024] = 'X';
  ChangeContainer(path, other, Change::RewrittenInPlace);
  EXPECT_THROW(reader.CheckUnchanged(), E_DateiRead);
  // 0 stands for no code received and must differ from kReadFileChanged for the last check to mean
  // anything.
  int code = 0;
  try {
    // The loop has no exit but an exception. Lines already in the buffer may still come out first;
    // the code then tells a changed file from the reader's other failures.
    for (;;) reader.ReadLine();
  } catch (const E_DateiRead& e) {
    code = e.nCode;
  }
  EXPECT_EQ(code, kReadFileChanged);
}

}  // namespace
