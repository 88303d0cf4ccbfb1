// The bytes a download sends are the bytes its scan checked: the held lines of each section, a
// record rewritten in place while a stage runs, lines of a section that are not records, the
// refusals applied before the target is woken, what a path that is no file is called, and the
// hash of the container as it was scanned.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "container/ContainerPrepare.h"
#include "container/Sha256.h"
#include "download/ThrdDownload.h"
#include "sim/ContainerWire.h"
#include "support/answer_windows.h"
#include "support/cli_process.h"
#include "support/engine_container.h"
#include "support/notice_recorder.h"

namespace {

using namespace std::chrono_literals;
using engine_test::ContainerParts;
using engine_test::ContainerText;
using engine_test::DataRecords;
using engine_test::EofRecord;
using engine_test::HexRecord;
using engine_test::LinearBase;
using engine_test::PatternBytes;
using engine_test::SmallContainer;
using engine_test::TempDir;

std::string OpenSslSha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

std::string OurSha256(const std::string& bytes, size_t piece) {
  Sha256 sha;
  for (size_t at = 0; at < bytes.size(); at += piece) sha.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
  return sha.FinishHex();
}

// Overwrites `bytes` at `offset` of the file and sets its times back, as `cp -p` or
// `rsync --inplace -t` leave a file: same size, same modification time, other content.
void RewriteInPlace(const std::string& path, size_t offset, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Another data record of the same length at the same address, with a valid checksum.
std::string OtherRecord(const std::string& record) {
  std::string other = record;
  other[9] = other[9] == '0' ? '1' : '0';  // the first data byte's high digit
  uint8_t sum = 0;
  for (size_t i = 1; i + 2 < other.size(); i += 2) sum = static_cast<uint8_t>(sum + std::stoi(other.substr(i, 2), nullptr, 16));
  char cc[3];
  std::snprintf(cc, sizeof cc, "%02X", static_cast<unsigned>(static_cast<uint8_t>(0x100 - sum)));
  other.replace(other.size() - 2, 2, cc);
  return other;
}

// ---- SHA-256 ----

TEST(Sha256, GivesTheStandardDigests) {
  EXPECT_EQ(OurSha256("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(OurSha256("abc", 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(OurSha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(OurSha256(std::string(1000000, 'a'), 4096),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, AgreesWithOpenSslAroundEveryBlockBoundaryAndPieceSize) {
  const std::vector<uint8_t> pattern = PatternBytes(300, 5);
  for (size_t n : {1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 300}) {
    const std::string bytes(pattern.begin(), pattern.begin() + static_cast<long>(n));
    for (size_t piece : {1, 3, 64, 1000}) {
      SCOPED_TRACE(std::to_string(n) + " bytes in pieces of " + std::to_string(piece));
      EXPECT_EQ(OurSha256(bytes, piece), OpenSslSha256(bytes));
    }
  }
}

// ---- the reader: a sealed section is served from what the scan held ----

// Holds the lines from `start` on (as a scan does), seals them, and hands them over.
std::shared_ptr<const HeldContainer> HoldAndSeal(TDateiRead& reader, int32_t start, uint32_t lines,
                                                 std::vector<std::string>& seen) {
  reader.SetPosition(start);
  reader.BeginHolding();
  SectionSeal seal{0, kLineChecksumStart};
  for (uint32_t i = 0; i < lines; ++i) {
    seen.push_back(reader.ReadLine());
    seal.qwChecksum = LineChecksum(seal.qwChecksum, seen.back());
    ++seal.dwLines;
  }
  reader.SealSection(start, seal);
  return reader.TakeHeld();
}

// The first line of the check block that holds line `changed`: blocks are whole lines, each up
// to the first line end at least kHeldCheckBlockBytes behind the block's start.
size_t BlockStartLine(const std::vector<std::string>& lines, size_t changed, size_t lineEndBytes) {
  size_t first = 0, offset = 0;
  for (;;) {
    size_t next = first, end = offset;
    while (next < lines.size() && end < offset + kHeldCheckBlockBytes) end += lines[next++].size() + lineEndBytes;
    if (changed < next || next == lines.size()) return first;
    first = next;
    offset = end;
  }
}

TEST(HeldSection, ServesTheLinesExactlyAsTheScanReadThem) {
  // CR LF, a lone CR inside a line, a line of 1500 characters in two pieces, a line cut at
  // 1023 with its CR LF coming as an empty line, and a last line ended by Ctrl-Z.
  const std::string text = "head\r\nab\rc\r\n" + std::string(1500, 'x') + "\n" + std::string(1023, 'y') +
                           "\r\nlast\x1A" + "tail\n";
  TempDir dir;
  TDateiRead reader(dir.Write("t.txt", text));
  reader.Open();
  std::vector<std::string> scanned;
  HeldLines lines(HoldAndSeal(reader, 6, 6, scanned), 6);
  EXPECT_FALSE(reader.IsOpen()) << "the file went with the held copy";
  ASSERT_EQ(scanned[0], "abc");
  ASSERT_EQ(scanned[1].size(), 1023u);
  ASSERT_EQ(scanned[2].size(), 477u);
  ASSERT_EQ(scanned[4], "");
  ASSERT_EQ(scanned[5], "last");
  std::vector<std::string> served;
  for (size_t i = 0; i < scanned.size(); ++i) served.push_back(lines.ReadLine());
  EXPECT_EQ(served, scanned);
  EXPECT_THROW(lines.ReadLine(), E_DateiRead) << "the held lines are used up";
}

// A change is found at the first block boundary behind it, or at the latest by the whole
// comparison that ends every stage; what is served is the held copy all the same.
TEST(HeldSection, AChangeOnDiskStopsTheLinesAtTheNextBlockOrTheEnd) {
  std::vector<std::string> records;
  std::string text;
  for (int i = 0; i < 800; ++i) {
    records.push_back(HexRecord(0, static_cast<uint16_t>(16 * i), PatternBytes(16, static_cast<uint32_t>(i))));
    text += records.back() + "\r\n";
  }
  const struct {
    const char* name;
    size_t readBefore;  // lines served before the change
    size_t changed;
  } cases[] = {
      {"in the first block before any line", 0, 300},
      {"in a later block", 1, 700},
      {"in a block already compared", 10, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.Write("t.fwc", text);
    TDateiRead reader(path);
    reader.Open();
    std::vector<std::string> scanned;
    const auto held = HoldAndSeal(reader, 0, 800, scanned);
    HeldLines lines(held, 0);
    for (size_t i = 0; i < c.readBefore; ++i) ASSERT_EQ(lines.ReadLine(), scanned[i]);
    RewriteInPlace(path, c.changed * (records[0].size() + 2), OtherRecord(scanned[c.changed]));
    const size_t blockStart = BlockStartLine(records, c.changed, 2);
    // Lines of blocks compared before the change go on; the block that holds it stops.
    const size_t served = c.readBefore > blockStart ? records.size() : blockStart;
    size_t i = c.readBefore;
    int code = 0;
    try {
      for (; i < records.size(); ++i) ASSERT_EQ(lines.ReadLine(), scanned[i]) << i;
    } catch (const E_DateiRead& e) {
      code = e.nCode;
    }
    EXPECT_EQ(i, served);
    if (served < records.size()) {
      EXPECT_EQ(code, kReadFileChanged);
    }
    try {
      held->CheckAll();
      ADD_FAILURE() << "the whole comparison missed the change";
    } catch (const E_DateiRead& e) {
      EXPECT_EQ(e.nCode, kReadFileChanged);
    }
    // Changed before the stage begins: nothing of it is served.
    EXPECT_THROW(HeldLines(held, 0), E_DateiRead);
  }
}

TEST(HeldSection, AFileRenamedOverWhileItIsSentGivesTheCheckedLinesAndFailsTheWholeCheck) {
  TempDir dir;
  const std::string oldText = ContainerText(SmallContainer());
  const std::string path = dir.Write("app.fwc", oldText);
  ContainerInfo info;
  std::unique_ptr<TDateiRead> reader;
  const PrepareResult prepared = PrepareContainer(path, reader, CollectInto(info));
  ASSERT_EQ(prepared.outcome, PrepareOutcome::Ready);
  HeldLines held(prepared.held, static_cast<int32_t>(info.sections[kFirmware].dwStart));
  const std::string first = held.ReadLine();
  ContainerParts newer = SmallContainer();
  newer.firmware = DataRecords(0x10000, PatternBytes(256, 77), 16);
  newer.firmware.push_back(EofRecord());
  cli_test::WriteFile(path + ".new", ContainerText(newer));
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  std::vector<std::string> lines = {first};
  for (;;) {
    lines.push_back(held.ReadLine());
    if (lines.back() == EofRecord()) break;
  }
  EXPECT_EQ(lines, SmallContainer().firmware);
  EXPECT_THROW(prepared.held->CheckAll(), E_DateiRead) << "the name leads to another file";
}

// ---- lines of a section that are not records ----

struct LineCase {
  const char* name;
  std::function<std::string(const ContainerParts&)> text;
  std::string problem;  // "" when the container is fine
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

std::string ReplaceLine(std::string text, const std::string& line, const std::string& by) {
  const size_t at = text.find(line + "\n");
  if (at == std::string::npos) throw std::logic_error("no line " + line);
  return text.replace(at, line.size(), by);
}

// SmallContainer: header lines 1-4, "#Start PreLoader" 5, its records 6-9 (an address record
// first); "#Start FlashLoader" 11, records 12-16; "#Start Firmware" 19, records 20-37.
const LineCase kLineCases[] = {
    {"AByteOrderMarkBeforeAFirmwareAddressRecord",
     [](const ContainerParts& p) { return ReplaceLine(ContainerText(p), p.firmware[0], "\xEF\xBB\xBF" + p.firmware[0]); },
     "line 20: \"\\xEF\\xBB\\xBF\" in front of the record's ':'; a section holds records only"},
    {"ASpaceBeforeAPreLoaderRecord",
     [](const ContainerParts& p) { return ReplaceLine(ContainerText(p), p.preLoader[1], " " + p.preLoader[1]); },
     "line 7: \" \" in front of the record's ':'; a section holds records only"},
    {"ATabBeforeAFlashLoaderRecord",
     [](const ContainerParts& p) { return ReplaceLine(ContainerText(p), p.flashLoader[2], "\t" + p.flashLoader[2]); },
     "line 14: \"\\x09\" in front of the record's ':'; a section holds records only"},
    {"AHeaderLineAmongThePreLoaderRecords",
     [](const ContainerParts& p) {
       return ReplaceLine(ContainerText(p), p.preLoader[1], "#Version=2\n" + p.preLoader[1]);
     },
     "line 7: \"#Version=2\" is not an Intel HEX record; a section holds records only"},
    {"FreeTextAmongTheFirmwareRecords",
     [](const ContainerParts& p) { return ReplaceLine(ContainerText(p), p.firmware[5], "Notiz\n" + p.firmware[5]); },
     "line 25: \"Notiz\" is not an Intel HEX record; a section holds records only"},
    {"ADataRecordBehindTheFirmwaresEndOfFileRecord",
     [](const ContainerParts& p) {
       return ReplaceLine(ContainerText(p), EofRecord() + "\n#Ende Firmware", EofRecord() + "\n" + p.firmware[1] + "\n#Ende Firmware");
     },
     "line 38: a record behind the end-of-file record of line 37 in the Firmware section, which holds one HEX "
     "file; two HEX files one after the other? merge them into one and build the container again with "
     "`vantrel-cli pack`"},
    {"ASecondEndOfFileRecordInThePreLoader",
     [](const ContainerParts& p) {
       return ReplaceLine(ContainerText(p), EofRecord() + "\n#Ende PreLoader", EofRecord() + "\n" + EofRecord() + "\n#Ende PreLoader");
     },
     "line 10: a second end-of-file record behind the end-of-file record of line 9 in the PreLoader section, which "
     "holds one HEX file; two HEX files one after the other? merge them into one and build the container again "
     "with `vantrel-cli pack`"},
    {"ASecondHexFileInTheFlashLoaderBehindAHeaderLine",
     [](const ContainerParts& p) {
       return ReplaceLine(ContainerText(p), EofRecord() + "\n#Ende FlashLoader",
                          EofRecord() + "\n#IdentNr=5\n" + p.flashLoader[0] + "\n" + EofRecord() + "\n#Ende FlashLoader");
     },
     "line 19: a record behind the end-of-file record of line 17 in the FlashLoader section, which holds one HEX "
     "file; two HEX files one after the other? merge them into one and build the container again with "
     "`vantrel-cli pack`"},
    {"ALineBehindTheEndOfFileRecordIsNotSentAndStaysAllowed",
     [](const ContainerParts& p) { return ReplaceLine(ContainerText(p), EofRecord() + "\n#Ende Firmware", EofRecord() + "\n#IdentNr=5\n#Ende Firmware"); },
     ""},
};

class NotARecord : public ::testing::TestWithParam<LineCase> {};

TEST_P(NotARecord, IsRefusedWithItsLineByThePreparationAndTheSimulator) {
  const LineCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.Write("c.fwc", c.text(SmallContainer()));
  ContainerInfo info;
  std::unique_ptr<TDateiRead> reader;
  const PrepareResult prepared = PrepareContainer(path, reader, CollectInto(info));
  if (c.problem.empty()) {
    EXPECT_EQ(prepared.outcome, PrepareOutcome::Ready) << prepared.sProblem;
    EXPECT_NO_THROW(ReadContainerWire(path));
    return;
  }
  EXPECT_EQ(prepared.outcome, PrepareOutcome::Failed);
  EXPECT_EQ(prepared.text, TextId::HexFileReadError);
  EXPECT_EQ(prepared.sProblem, c.problem);
  try {
    ReadContainerWire(path);
    ADD_FAILURE() << "the simulator took the container";
  } catch (const ContainerRefused& e) {
    EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
  }
  const cli_test::ProcessResult info_ = cli_test::Run({VANTREL_CLI_PATH, "info", path});
  EXPECT_EQ(info_.exitCode, 1);
  EXPECT_NE(info_.err.find(c.problem.substr(0, c.problem.find(':'))), std::string::npos) << info_.err;
}

INSTANTIATE_TEST_SUITE_P(Table, NotARecord, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a path that is not a container file ----

TEST(NotAFile, IsCalledWhatItIsAndNeverWaitedFor) {
  TempDir dir;
  const std::string fifo = dir.Path("pipe.fwc");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::mkdir(dir.Path("folder.fwc").c_str(), 0700);
  struct Case {
    std::string path;
    TextId text;
    std::string problem;
  };
  const Case cases[] = {
      {fifo, TextId::SourceCannotOpen, fifo + ": not a regular file: a FIFO or pipe"},
      {dir.Path("folder.fwc"), TextId::SourceCannotOpen, dir.Path("folder.fwc") + ": not a regular file: a folder"},
      {"/dev/null", TextId::SourceCannotOpen, "/dev/null: not a regular file: a character device"},
      {dir.Path("none.fwc"), TextId::HexFileMissing, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<TDateiRead> reader;
    const auto start = std::chrono::steady_clock::now();
    const PrepareResult prepared = PrepareContainer(c.path, reader, ContainerScanHooks{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(prepared.outcome, PrepareOutcome::Failed);
    EXPECT_EQ(prepared.text, c.text);
    EXPECT_EQ(prepared.sProblem, c.problem);
  }
}

// ---- the hash of what was scanned ----

TEST(ScannedHash, IsTheHashOfTheFileTheScanReadEvenWhenANewOneTakesItsName) {
  TempDir dir;
  // Several blocks of the reader, and text behind "#Ende" that is hashed too.
  const std::string checkedText = ContainerText(SmallContainer(100000));
  const std::string oldText = checkedText + "Anhang\n";
  const std::string path = dir.Write("app.fwc", oldText);
  ContainerInfo info;
  ContainerScanHooks hooks = CollectInto(info);
  // A build renames its new container over the name while the scan reads the old one.
  hooks.sectionStart = [&](ContainerSectionId id, uint32_t) {
    if (id != kFirmware) return;
    cli_test::WriteFile(path + ".new", ContainerText(SmallContainer(100000)) + "Anhang 2\n");
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  };
  std::unique_ptr<TDateiRead> reader;
  const PrepareResult prepared = PrepareContainer(path, reader, hooks);
  ASSERT_EQ(prepared.outcome, PrepareOutcome::Ready) << prepared.sProblem;
  EXPECT_EQ(prepared.sSha256, OpenSslSha256(checkedText)) << "through the line #Ende, nothing behind it";
}

TEST(ScannedHash, StopsAtTheEndLineWhateverFollowsIt) {
  TempDir dir;
  for (const std::string& ending : {std::string("\n"), std::string("\r\n")}) {
    const std::string checked = ContainerText(SmallContainer(), ending);
    for (const std::string& tail : {std::string(), std::string(3 * 1024 * 1024, '\0'), std::string("#Ende\n")}) {
      std::unique_ptr<TDateiRead> reader;
      const PrepareResult prepared = PrepareContainer(dir.Write("c.fwc", checked + tail), reader, ContainerScanHooks{});
      ASSERT_EQ(prepared.outcome, PrepareOutcome::Ready) << prepared.sProblem;
      EXPECT_EQ(prepared.sSha256, OpenSslSha256(checked)) << tail.size() << " bytes behind it";
    }
  }
}

// ---- downloads on the simulated target ----

struct SimRun {
  int32_t nStatus = 0;
  std::vector<NoticeRecorder::Box> boxes;
  std::string sha256;
  nlohmann::json summary;  // the simulator's record of the download; null when none began
  std::string simErr;
};

// The simulator of the download under way, for a `during` that holds it.
cli_test::Sim* g_currentSim = nullptr;
cli_test::Sim& CurrentSim() { return *g_currentSim; }

// One download of `container` through the worker to vantrel-sim, which checks what it gets
// against `checked`. `during` is asked on every refresh until it returns true.
SimRun Download(const TempDir& dir, const std::string& container, const std::string& checked,
             const std::vector<std::string>& simExtra, const std::function<bool(TDownloadData&)>& during) {
  SimRun run;
  NoticeRecorder notices;
  // These runs check what reaches the target, not the answer windows: a busy moment must not
  // cost an answer.
  test_support::ScaledAnswerWindows windows;
  std::vector<std::string> simArgs = {"--once", "--json", "--erase-ms", "100"};
  if (!checked.empty()) simArgs.insert(simArgs.end(), {"--container", checked});
  simArgs.insert(simArgs.end(), simExtra.begin(), simExtra.end());
  cli_test::Sim sim(VANTREL_SIM_PATH, dir.path(), simArgs);
  EXPECT_TRUE(sim.Ready());
  g_currentSim = &sim;
  TDownloadData data(ProgramSetup{dir.Path("v.ini"), dir.Path("trace.log")});
  data.pComDrv->sDevice = sim.Port();
  data.pComDrv->dwBaud = 115200;
  data.pProfile->PutString("dwTimeRtsH0", "150");
  data.pProfile->PutString("dwTimeRtsL", "20");
  data.pProfile->PutString("dwTimeRtsH1", "20");
  data.pQuellDatei = std::make_unique<TDateiName>(container);
  bool done = !during;
  {
    TThrdDownload worker(&data);
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!worker.Finished() && std::chrono::steady_clock::now() < end) {
      if (!done) done = during(data);
      data.fUpdate = false;
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(worker.Finished());
  }
  data.pComDrv->Close();
  const cli_test::ProcessResult simResult = sim.Stop();
  g_currentSim = nullptr;
  run.nStatus = data.nStatus;
  run.boxes = notices.Boxes();
  run.sha256 = data.sContainerSha256.Get();
  run.simErr = simResult.err;
  if (simResult.out.find("\"download\"") != std::string::npos)
    run.summary = nlohmann::json::parse(cli_test::LastLine(simResult.out));
  EXPECT_TRUE(done) << "the run ended before the file could be changed: " << cli_test::TraceErrors(dir.Path("trace.log"));
  return run;
}

struct StageCase {
  const char* name;
  ContainerSectionId section;
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class RewrittenInPlace : public ::testing::TestWithParam<StageCase> {};

// A record of the running stage is rewritten in place, ahead of the line being sent: the run
// fails before the block that holds that record, or at the stage's end when its block was
// compared already, and everything the target got is the container as checked.
TEST_P(RewrittenInPlace, DuringItsStageNeverReachesTheTarget) {
  const ContainerSectionId section = GetParam().section;
  ContainerParts parts = SmallContainer(16 * 1500);
  // The pre-loader goes byte by byte with pauses; 20 records of it last about 1.6 s.
  parts.preLoader = DataRecords(0x0100, PatternBytes(16 * 20, 1), 16);
  parts.preLoader.push_back(EofRecord());
  parts.flashLoader = DataRecords(0x0200, PatternBytes(16 * 1500, 2), 16);
  parts.flashLoader.push_back(EofRecord());
  std::vector<std::string>& lines =
      section == kPreLoader ? parts.preLoader : section == kFlashLoader ? parts.flashLoader : parts.firmware;
  // Far enough ahead that the line sent when the change comes lies before it.
  const size_t changed = section == kPreLoader ? 15 : 1200;
  const std::string text = ContainerText(parts, "\r\n");
  const size_t sectionAt = text.find(SectionStartMarker(section));
  const size_t offset = text.find(lines[changed] + "\r\n", sectionAt);
  ASSERT_NE(offset, std::string::npos);

  TempDir dir;
  const std::string container = dir.Write("app.fwc", text);
  const std::string checked = dir.Write("checked.fwc", text);
  const auto percentOf = [section](TDownloadData& d) -> uint32_t {
    return section == kPreLoader ? d.dwProzentPreLoader.load()
                                 : section == kFlashLoader ? d.dwProzentFlashLoader.load() : d.dwProzentFirmware.load();
  };
  const SimRun run = Download(dir, container, checked, {}, [&](TDownloadData& d) {
    if (percentOf(d) == 0) return false;
    RewriteInPlace(container, offset, OtherRecord(lines[changed]));
    return true;
  });

  EXPECT_EQ(run.nStatus, stFehler);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].text, "Die Hex-Datei wurde nach der Prüfung geändert!");
  EXPECT_EQ(run.sha256, OpenSslSha256(text)) << "the record names the container as it was checked";
  ASSERT_TRUE(run.summary.is_object()) << run.simErr;
  EXPECT_EQ(run.summary["violations"], nlohmann::json::array()) << run.simErr;
  // The file is compared before each block of lines and at the end of each stage: what went
  // out is the lines before the block that holds the changed record, or (a block compared
  // before the change) the whole stage, and nothing of the next stage.
  // The change comes once the stage's first line has gone, its first block compared.
  const size_t blockStart = BlockStartLine(lines, changed, 2);
  const size_t sent = blockStart == 0 ? lines.size() : blockStart;
  if (section == kPreLoader) {
    size_t bytes = 0;
    for (size_t i = 0; i < sent; ++i) bytes += (lines[i].size() - 11) / 2 * (lines[i].substr(7, 2) == "00");
    EXPECT_EQ(run.summary["preloader"]["bytes"], bytes);
    EXPECT_EQ(run.summary["flashloader"]["lines"], 0);
  } else if (section == kFlashLoader) {
    EXPECT_EQ(run.summary["flashloader"]["lines"], sent);
    EXPECT_EQ(run.summary["firmware"]["lines"], 0);
  } else {
    EXPECT_EQ(run.summary["firmware"]["lines"], sent);
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, RewrittenInPlace,
                         ::testing::Values(StageCase{"PreLoader", kPreLoader}, StageCase{"FlashLoader", kFlashLoader},
                                           StageCase{"Firmware", kFirmware}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pre-loader needs no answers, so the PC sends it whole while the target reads nothing; the
// target is then ended. It still has every byte that was on the line, as a device would.
TEST(SlowTarget, KeepsWhatWasOnTheLineWhenItEnds) {
  ContainerParts parts = SmallContainer(16 * 4);
  parts.preLoader = DataRecords(0x0100, PatternBytes(16 * 20, 1), 16);
  parts.preLoader.push_back(EofRecord());
  const std::string text = ContainerText(parts, "\r\n");
  TempDir dir;
  const std::string container = dir.Write("app.fwc", text);
  cli_test::Sim* held = nullptr;
  const SimRun run = Download(dir, container, container, {}, [&](TDownloadData& d) {
    if (d.dwProzentPreLoader == 0) return false;
    if (!held) {
      held = &CurrentSim();
      held->Signal(SIGSTOP);
    }
    if (d.dwProzentPreLoader < 100) return false;
    d.fAbbruch = true;  // nobody would answer the flash loader
    return true;
  });
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(run.nStatus, stAbgebrochen);
  ASSERT_TRUE(run.summary.is_object()) << run.simErr;
  EXPECT_EQ(run.summary["preloader"]["bytes"], 16 * 20) << run.simErr;
}

// What "info" refuses, the download refuses before it wakes the target: nothing is erased.
TEST(RefusedContainer, NeverWakesTheTarget) {
  struct Case {
    const char* name;
    std::function<void(ContainerParts&)> change;
    std::string box;
  };
  const Case cases[] = {
      {"no firmware section", [](ContainerParts& p) { p.hasFirmware = false; }, "Fehler beim lesen der Hex-Datei!"},
      {"no end-of-file record in the firmware", [](ContainerParts& p) { p.firmware.pop_back(); },
       "Fehler beim lesen der Hex-Datei!"},
      {"no pre-loader section", [](ContainerParts& p) { p.hasPreLoader = false; }, "keine Preloader-Daten im der fwc-Datei!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContainerParts parts = SmallContainer();
    c.change(parts);
    TempDir dir;
    const std::string container = dir.Write("app.fwc", ContainerText(parts));
    const SimRun run = Download(dir, container, "", {"--preloader-bytes", "24"}, nullptr);
    EXPECT_EQ(run.nStatus, stFehler);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, c.box);
    EXPECT_TRUE(run.summary.is_null()) << "the target was woken: " << run.summary.dump();
    EXPECT_NE(cli_test::ReadFile(dir.Path("trace.log")).find("nicht ladbar"), std::string::npos);
  }
}

}  // namespace
