// The preparation scan of firmware containers: line kinds, section values, header values,
// and the failures that make a container unreadable.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "container/ContainerScan.h"
#include "hex/IntelHexQuelt.h"
#include "container/DateiRead.h"
#include "support/engine_container.h"

using namespace engine_test;

namespace {

// Collects what one scan delivers through its hooks, plus the failure that ended it. Sections and
// headers reported before a failure stay in the result, so a case can expect both a failure and
// partial values.
struct ScanResult {
  std::string failure;  // "" when the scan completed
  std::vector<std::pair<ContainerSectionId, ContainerSection>> sectionEnds;
  std::map<std::string, std::string> headers;
  std::vector<int> percents;
};

// Runs ScanContainer over a file and turns the four expected exception types into text such as
// "E_DateiRead 3", so a table row can compare success and failure as one string. Another exception
// type would pass through and fail the test.
ScanResult Scan(const std::string& file) {
  ScanResult r;
  ContainerScanHooks hooks;
  hooks.percent = [&](int p) { r.percents.push_back(p); };
  hooks.sectionEnd = [&](ContainerSectionId id, const ContainerSection& s) {
    // The section is copied here, so the stored values stay as they were when its end was
    // reported, even if the scan goes on to change its own object.
    r.sectionEnds.emplace_back(id, s);
  };
  hooks.header = [&](const std::string& k, const std::string& v) { r.headers[k] = v; };
  TDateiRead reader(file);
  // Open stands outside the try block: a file that can't be opened is a broken test setup, not a
  // scan result.
  reader.Open();
  try {
    ScanContainer(reader, hooks);
  } catch (const E_DateiRead& e) {
    r.failure = "E_DateiRead " + std::to_string(e.nCode);
  } catch (const E_IntelHexQuelt& e) {
    r.failure = "E_IntelHexQuelt " + std::to_string(e.nCode);
  } catch (const E_IntelHexEmptyLine&) {
    r.failure = "E_IntelHexEmptyLine";
  } catch (const E_ContainerDefect& e) {
    r.failure = "E_ContainerDefect " + std::to_string(e.nCode);
  }
  // Reached after a completed scan and after a caught failure alike, so the reader is closed in
  // both cases.
  reader.Close();
  return r;
}

// Byte position just behind the line `marker` (the first one) in `text`.
uint32_t After(const std::string& text, const std::string& marker) {
  // Both line ends are searched and the earlier hit wins. The line end belongs to the search text,
  // so "#Start PreLoader" with a trailing blank doesn't match. The marker must occur in the text,
  // because a miss in both searches is not reported.
  const size_t at = text.find(marker + "\n");
  const size_t atCr = text.find(marker + "\r\n");
  if (atCr != std::string::npos && (at == std::string::npos || atCr < at))
    return static_cast<uint32_t>(atCr + marker.size() + 2);
  return static_cast<uint32_t>(at + marker.size() + 1);
}

// Expected values of one finished section. dwZeilen counts the lines behind the start marker up to
// and including the end marker, so a section with nothing in it has 1. dwMax is the address just
// behind the last data byte.
struct ExpectedSection {
  ContainerSectionId id;
  std::string startMarker;  // "" = no start marker: the start position is not checked
  uint32_t dwZeilen, dwMin, dwMax;
  std::string sInfo;
};

// One table row. The name also becomes part of the gtest name, so it has to stay unique after its
// special characters are replaced. For a failing scan, sections and headers hold what was reported
// before the failure.
struct ScanCase {
  const char* name;
  std::string text;
  std::string failure;
  std::vector<ExpectedSection> sections;  // in the order their end markers come
  std::map<std::string, std::string> headers;
};
// gtest names the case by this instead of dumping its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

// Two data records, the end-of-file record and the end marker make 4 counted lines. The second
// record starts at 0x0110 and holds 8 bytes, so the range ends at 0x0118.
const std::string kPre = "#Start PreLoader\n" + HexRecord(0, 0x0100, PatternBytes(16, 1)) + "\n" +
                         HexRecord(0, 0x0110, PatternBytes(8, 2)) + "\n" + EofRecord() +
                         "\n#Ende PreLoader\n";
const std::string kFlash = "#Start FlashLoader\n" + LinearBase(0) + "\n" +
                           HexRecord(0, 0x2000, PatternBytes(16, 3)) + "\n" + EofRecord() +
                           "\n#Ende FlashLoader\n";
// The base record 2 moves the offsets up by 0x20000. The two 16-byte records therefore cover
// 0x20000 up to 0x20020, and the base record itself counts as one of the 5 lines.
const std::string kFirm = "#Start Firmware\n" + LinearBase(2) + "\n" +
                          HexRecord(0, 0x0000, PatternBytes(16, 4)) + "\n" +
                          HexRecord(0, 0x0010, PatternBytes(16, 5)) + "\n" + EofRecord() +
                          "\n#Ende Firmware\n";
const std::string kHead = "#Device=1\n#Version=2.1\n#CPU-ID=0xC5\n#IdentNr=4711\n";

// Puts a CR before each LF. The input must have plain LF line ends, as an existing CR would be
// doubled.
std::string Crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The order PreLoader, FlashLoader, Firmware matters: cases pick entries by index, and the
// ScanContainerFile test compares them with info.sections at the same index.
const std::vector<ExpectedSection> kThree = {
    {kPreLoader, "#Start PreLoader", 4, 0x100, 0x118, "[0x000100..0x000118]"},
    {kFlashLoader, "#Start FlashLoader", 4, 0x2000, 0x2010, "[0x002000..0x002010]"},
    {kFirmware, "#Start Firmware", 5, 0x20000, 0x20020, "[0x020000..0x020020]"}};
const std::map<std::string, std::string> kHeads = {
    {"Device", "1"}, {"Version", "2.1"}, {"CPU-ID", "0xC5"}, {"IdentNr", "4711"}};

// Worked values for the less obvious rows: the bytes of the wrong-checksum record add up to 0xA8,
// so its last byte would have to be 0x58 instead of 00. In the 0xFFFF row the first record ends at
// 0xFFF8 + 16 = 0x10008, while the second one, at 0x0010, sets the minimum. A section without data
// keeps the start values 0xFFFFFFFF and 0, and sInfo prints addresses with at least six digits.
const ScanCase kCases[] = {
    {"a whole container gives every section and header", kHead + kPre + kFlash + kFirm + "#Ende\n",
     "", kThree, kHeads},
    {"CR LF line ends give the same values, positions counting the CR bytes",
     Crlf(kHead + kPre + kFlash + kFirm + "#Ende\n"), "", kThree, kHeads},
    {"sections in another order and a last line without line end",
     kFirm + kHead + kFlash + kPre + "#Ende", "",
     {kThree[2], kThree[1], kThree[0]}, kHeads},
    {"a section without data records has the empty range",
     "#Start Firmware\n#Ende Firmware\n#Start PreLoader\n" + LinearBase(3) + "\n" + EofRecord() +
         "\n#Ende PreLoader\n#Ende\n",
     "",
     {{kFirmware, "#Start Firmware", 1, 0xFFFFFFFFu, 0, "[0xFFFFFFFF..0x000000]"},
      {kPreLoader, "#Start PreLoader", 3, 0xFFFFFFFFu, 0, "[0xFFFFFFFF..0x000000]"}},
     {}},
    {"without the end marker the scan runs into the end of the file", kHead + kPre,
     "E_DateiRead 3", {{kPreLoader, "#Start PreLoader", 4, 0x100, 0x118, "[0x000100..0x000118]"}},
     kHeads},
    {"a Ctrl-Z before the end marker ends the text", kHead + kPre + "\x1A" + "#Ende\n",
     "E_DateiRead 3", {kThree[0]}, kHeads},
    {"a wrong checksum inside a section",
     "#Start FlashLoader\n:10200000000102030405060708090A0B0C0D0E0F00\n#Ende FlashLoader\n#Ende\n",
     "E_IntelHexQuelt 5", {}, {}},
    {"an empty line inside a section", "#Start Firmware\n" + EofRecord() + "\n\n#Ende Firmware\n#Ende\n",
     "E_IntelHexEmptyLine", {}, {}},
    {"empty lines and free text outside the sections are ignored",
     "\nfreier Text\n:zz\n" + kPre + "\n#Ende\n", "", {kThree[0]}, {}},
    {"header values: further '=', empty value, blanks, unknown keys, the last one wins",
     "#Version=a=b\n#IdentNr=\n#Device=1 \n#Device =2\n#CPU-ID=0x11\n#CPU-ID=0xC5\n#cpu-id=0x99\n"
     "Version=9\n#Ende\n",
     "", {}, {{"Version", "a=b"}, {"IdentNr", ""}, {"Device", "1 "}, {"CPU-ID", "0xC5"}}},
    {"nothing behind the end marker is read",
     "#Device=1\n#Ende\n#Device=2\n" + kPre + "#Start Firmware\n\n", "", {}, {{"Device", "1"}}},
    {"a header line behind a section's end-of-file record counts as a line and as a header",
     "#CPU-ID=0x33\n#Start PreLoader\n" + HexRecord(0, 0x0100, {1, 2}) + "\n" + EofRecord() +
         "\n#CPU-ID=0x34\n#Ende PreLoader\n#Ende\n",
     "", {{kPreLoader, "#Start PreLoader", 4, 0x100, 0x102, "[0x000100..0x000102]"}},
     {{"CPU-ID", "0x34"}}},
    {"a marker with a trailing blank is no marker, so its end marker has no start",
     "#Device=1\n#Start PreLoader \n" + HexRecord(0, 0x0100, {1, 2}) +
         "\n#Ende PreLoader\n#Ende\n",
     "E_ContainerDefect 1", {}, {{"Device", "1"}}},
    {"extended linear address 0x0001 wraps to base 0, 0x0002 does not",
     "#Start FlashLoader\n" + LinearBase(1) + "\n" + HexRecord(0, 0x0010, {1, 2, 3, 4}) +
         "\n#Ende FlashLoader\n#Start Firmware\n" + LinearBase(2) + "\n" +
         HexRecord(0, 0x0010, {1, 2, 3, 4}) + "\n#Ende Firmware\n#Ende\n",
     "",
     {{kFlashLoader, "#Start FlashLoader", 3, 0x10, 0x14, "[0x000010..0x000014]"},
      {kFirmware, "#Start Firmware", 3, 0x20010, 0x20014, "[0x020010..0x020014]"}},
     {}},
    {"a record across 0xFFFF ends at 0x10008; lower-case digits are records too",
     "#Start Firmware\n" + HexRecord(0, 0xFFF8, PatternBytes(16, 9)) + "\n:0400100001020304e2\n" +
         "#Ende Firmware\n#Ende\n",
     "", {{kFirmware, "#Start Firmware", 3, 0x10, 0x10008, "[0x000010..0x010008]"}}, {}},
    {"the range of one section does not carry into the next",
     "#Start PreLoader\n" + LinearBase(3) + "\n#Ende PreLoader\n#Start FlashLoader\n" +
         HexRecord(0, 0x0040, {9}) + "\n#Ende FlashLoader\n#Ende\n",
     "",
     {{kPreLoader, "#Start PreLoader", 2, 0xFFFFFFFFu, 0, "[0xFFFFFFFF..0x000000]"},
      {kFlashLoader, "#Start FlashLoader", 2, 0x40, 0x41, "[0x000040..0x000041]"}},
     {}},
};

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTable, GivesTheSectionAndHeaderValues) {
  const ScanCase& c = GetParam();
  SCOPED_TRACE(c.name);
  TempDir dir;
  const std::string file = dir.Write("c.fwc", c.text);
  const ScanResult r = Scan(file);
  EXPECT_EQ(r.failure, c.failure);
  // Stops the test on a wrong count, because the loop below indexes sectionEnds by the expected
  // size.
  ASSERT_EQ(r.sectionEnds.size(), c.sections.size());
  for (size_t i = 0; i < c.sections.size(); ++i) {
    const ExpectedSection& e = c.sections[i];
    const ContainerSection& s = r.sectionEnds[i].second;
    SCOPED_TRACE("section end " + std::to_string(i));
    EXPECT_EQ(r.sectionEnds[i].first, e.id);
    if (!e.startMarker.empty()) {
      // The expected position comes from the text itself, so the same table entry serves LF and CR
      // LF files and sections in a different order.
      EXPECT_EQ(s.dwStart, After(c.text, e.startMarker));
    }
    EXPECT_EQ(s.dwZeilen, e.dwZeilen);
    EXPECT_EQ(s.dwMin, e.dwMin);
    EXPECT_EQ(s.dwMax, e.dwMax);
    EXPECT_EQ(s.sInfo, e.sInfo);
  }
  // The maps are compared whole: a header reported for an unknown key such as "#cpu-id" fails the
  // case just as a missing one does.
  EXPECT_EQ(r.headers, c.headers);
}

// gtest accepts only letters, digits and underscores in parameter names, so other characters
// become '_'. "an empty line inside a section" turns into "an_empty_line_inside_a_section".
INSTANTIATE_TEST_SUITE_P(Containers, ScanTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                           std::string name;
                           // The cast keeps isalnum defined for bytes above 0x7F, which are
                           // negative where char is signed.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Shows that dwStart can be handed to SetPosition unchanged. The CR LF text is included because a
// position that left out the CR bytes would land too early in the file.
TEST(ContainerScan, AStartPositionLeadsTheReaderBackToTheSectionsFirstRecord) {
  TempDir dir;
  for (const std::string& text : {kHead + kPre + kFlash + kFirm + "#Ende\n",
                                  Crlf(kHead + kPre + kFlash + kFirm + "#Ende\n")}) {
    const std::string file = dir.Write("c.fwc", text);
    const ScanResult r = Scan(file);
    ASSERT_EQ(r.failure, "");
    ASSERT_EQ(r.sectionEnds.size(), 3u);
    TDateiRead reader(file);
    reader.Open();
    // Firmware is the last section in this text, so its end is the third one reported.
    reader.SetPosition(static_cast<int32_t>(r.sectionEnds[2].second.dwStart));
    // ReadLine gives the line without its line end, in the CR LF file too.
    EXPECT_EQ(reader.ReadLine(), LinearBase(2));
    reader.Close();
  }
}

TEST(ContainerScan, AsksTheTerminateRequestBeforeEveryLine) {
  TempDir dir;
  const std::string text = kHead + kPre + "#Ende\n";
  const std::string file = dir.Write("c.fwc", text);
  // 1 stops before anything is read, 3 among the headers, and 7 inside the PreLoader section,
  // before its second data record.
  for (int stopAt : {1, 3, 7}) {
    TDateiRead reader(file);
    reader.Open();
    int asked = 0;
    ContainerScanHooks hooks;
    // Answers true on exactly one call. The other hooks stay unset, although the scan passes
    // header lines before it stops at 3 or 7.
    hooks.terminated = [&] { return ++asked == stopAt; };
    EXPECT_EQ(ScanContainer(reader, hooks), ScanOutcome::Terminated);
    // stopAt - 1 lines were read: the next line is line stopAt of the file.
    size_t pos = 0;
    // Each step moves pos behind the next LF. For stopAt 3 that is 10 + 13 = 23, the start of the
    // third line.
    for (int i = 1; i < stopAt; ++i) pos = text.find('\n', pos) + 1;
    EXPECT_EQ(reader.GetPosition(), static_cast<int32_t>(pos)) << stopAt;
    reader.Close();
  }
}

// Since the value is taken before the line is read, the final "#Ende" line is reported with 96 and
// a completed scan never gives 100.
TEST(ContainerScan, ThePercentageIsTakenBeforeEachLineAndLagsOneLine) {
  TempDir dir;
  const std::string text = kHead + kPre + "#Ende\n";
  const std::string file = dir.Write("c.fwc", text);
  const ScanResult r = Scan(file);
  ASSERT_EQ(r.failure, "");
  // The expected percentages hold for this size only, so a change to the shared texts stops here
  // first. Shares are cut, not rounded: 67 of 173 bytes is 38.7 percent and gives 38.
  ASSERT_EQ(text.size(), 173u);
  // The byte position before each of the ten lines, as a whole share of the 173 bytes:
  // 0, 10, 23, 36, 50, 67, 111, 139, 151 and 167 bytes.
  EXPECT_EQ(r.percents, (std::vector<int>{0, 5, 13, 20, 28, 38, 64, 80, 87, 96}));
}

TEST(ContainerScan, ASectionEndIsReportedWhileTheScanStillRuns) {
  TempDir dir;
  const std::string file = dir.Write("c.fwc", kHead + kPre + kFlash + "#Ende\n");
  std::vector<size_t> linesReadAtEnd;
  size_t linesRead = 0;
  ContainerScanHooks hooks;
  // The percent hook runs once before each line, which makes it a line counter that already
  // includes the line being processed.
  hooks.percent = [&](int) { ++linesRead; };
  hooks.sectionEnd = [&](ContainerSectionId, const ContainerSection&) {
    // Records the count at the moment of the report. If the ends were held back until the scan
    // finished, both entries would be 15, the number of lines in the file.
    linesReadAtEnd.push_back(linesRead);
  };
  TDateiRead reader(file);
  reader.Open();
  EXPECT_EQ(ScanContainer(reader, hooks), ScanOutcome::Complete);
  reader.Close();
  // "#Ende PreLoader" is line 4 + 5 of the file, "#Ende FlashLoader" line 9 + 5.
  EXPECT_EQ(linesReadAtEnd, (std::vector<size_t>{9, 14}));
}

TEST(ContainerScanFile, GivesTheWholeInfoOrTheReadersFailure) {
  TempDir dir;
  const ContainerInfo info = ScanContainerFile(dir.Write("c.fwc", kHead + kPre + kFlash + kFirm + "#Ende\n"));
  EXPECT_EQ(info.sDevice, "1");
  EXPECT_EQ(info.sVersion, "2.1");
  EXPECT_EQ(info.sCpuId, "0xC5");
  EXPECT_EQ(info.sIdentNr, "4711");
  // Relies on info.sections having the same order as kThree, whatever the order of the sections in
  // the file.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(info.sections[i].dwZeilen, kThree[i].dwZeilen);
    EXPECT_EQ(info.sections[i].sInfo, kThree[i].sInfo);
  }
  EXPECT_THROW(ScanContainerFile(dir.Path("fehlt.fwc")), E_DateiRead);
  // The PreLoader section is complete here, but the missing "#Ende" makes the whole call throw, so
  // the caller gets no partial info.
  EXPECT_THROW(ScanContainerFile(dir.Write("kaputt.fwc", kHead + kPre)), E_DateiRead);
}

}  // namespace
