// The simulated target's protocol model, driven directly with scripted bytes on a virtual
// clock: every answer, every check and the summary of a download.
#include "sim/ClockLine.h"
#include "sim/ContainerWire.h"
#include "sim/FlashImage.h"
#include "sim/SimOptions.h"
#include "sim/SimReport.h"
#include "sim/SimTarget.h"
#include "support/sim_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "hex/IntelHexQuelt.h"

using namespace std::chrono_literals;
using simtest::Data;
using simtest::kEof;
using simtest::Linear;
using simtest::SmallDownload;

namespace {

using Ms = std::chrono::milliseconds;

// One byte from the target and the time it became due, counted from the start of the Collect call
// that took it. Collect cuts the time to whole milliseconds, so an answer due after 20.8 ms is
// recorded as 20 ms. It stays a plain aggregate so that the case tables can write {300ms, 0x15}.
struct TimedAnswer {
  Ms after;  // since the request was sent
  uint8_t byte;
};

// The PC's side of the line, on a virtual clock: sends bytes, lets time pass and collects
// what the target answered meanwhile.
class ScriptedPc {
 public:
  // Container and config decide what the target can check. With a container it compares the
  // received bytes with the container's own. Without one it needs preLoaderBytes or the PC's pause
  // to find the end of the pre-loader, and checks each record on its own merits.
  explicit ScriptedPc(SimConfig config = {}, std::shared_ptr<const ContainerWire> container = nullptr)
      : target(std::move(config), std::move(container)) {
    // The callback captures this and stays registered for the target's lifetime. Texts of other
    // log levels are dropped, so a test can demand an empty violations list although the target
    // logs other things too.
    target.SetLog([this](SimLogLevel level, const std::string& text) {
      if (level == SimLogLevel::Violation) violations.push_back(text);
    });
  }
  // A copied ScriptedPc would carry a log callback that still points at the original and fills the
  // original's violations. Deleting the copy operations also keeps the class from being moved.
  ScriptedPc(const ScriptedPc&) = delete;
  ScriptedPc& operator=(const ScriptedPc&) = delete;

  // Receive takes the bytes in one block at the current time, then Collect lets the window pass.
  // The clock therefore stands at sent + window on return, even if the answer came at once. An
  // answer still pending from an earlier request is collected here as well and is timed from this
  // request.
  std::vector<TimedAnswer> SendTimed(const std::string& bytes, Ms window = 100ms) {
    const SimTime sent = now;
    target.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
    return Collect(sent, window);
  }
  std::string Send(const std::string& bytes, Ms window = 100ms) { return Bytes(SendTimed(bytes, window)); }
  // Adds the CR LF that the line lists leave out. MakeClockLine already brings its own line end,
  // so clock lines go through Send instead.
  std::string Line(const std::string& text, Ms window = 100ms) { return Send(text + "\r\n", window); }
  std::vector<TimedAnswer> WaitTimed(Ms window) { return Collect(now, window); }
  std::string Wait(Ms window) { return Bytes(WaitTimed(window)); }
  void Purge() { target.Purge(now); }

  // The steps of a download up to the point a test needs.
  void WakeUp() { ASSERT_EQ(Send(std::string(1, '\0'), 50ms), "\xC5"); }
  // Each byte gets its own 2 ms window, so an answer to a single raw byte fails at that byte. The
  // closing 600 ms is the pause by which a target with neither container nor byte count recognises
  // the end of the pre-loader. A failed ASSERT leaves just this helper; the calling test goes on.
  void PreLoader(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) ASSERT_EQ(Send(std::string(1, static_cast<char>(b)), 2ms), "");
    ASSERT_EQ(Wait(600ms), "");
  }
  // Expects exactly the given answer to each line within 100 ms, so a missing, doubled or extra
  // byte fails here. It stops at the first bad line, since later answers would then mean nothing,
  // and prints that line.
  void Lines(const std::vector<std::string>& lines, const std::string& ack) {
    for (const std::string& line : lines) ASSERT_EQ(Line(line), ack) << line;
  }
  void ThroughErase(const SmallDownload& d) {
    WakeUp();
    PreLoader(d.preLoader);
    Lines(d.flashLoader, "\x06");
    ASSERT_EQ(Wait(2100ms), "\x02");
  }

  // Holds downloads that have ended, not the running one. A test has to end it first: with a clock
  // line, a purge, another wake-up byte, a line cut or Shutdown.
  std::vector<DownloadSummary> Finished() { return target.TakeFinished(); }
  // Uses EXPECT because ASSERT needs a function returning void. The count check also catches a
  // download that was split in two or summed up twice.
  DownloadSummary OnlyFinished() {
    auto all = target.TakeFinished();
    EXPECT_EQ(all.size(), 1u) << "downloads ended";
    if (!all.empty()) return all.front();
    DownloadSummary none;  // keeps the caller's checks failing instead of crashing
    none.image = std::make_shared<FlashImage>();
    return none;
  }

  // Public because some tests need what the helpers do not offer, such as LineCut, DownloadRunning
  // and Shutdown. Whoever calls it directly must pass now, or the target sees a time that does not
  // fit the rest of the script.
  SimTarget target;
  SimTime now = SimTime{} + 1h;  // any origin; the target only compares times
  std::vector<std::string> violations;

 private:
  // Walks from one due time to the next instead of jumping to the end of the window, so each
  // answer gets its own time. With answers due at 0 and 40 ms in a 100 ms window it stops at 0, at
  // 40 and then at 100. An answer due exactly at the end still counts; a later one stays pending
  // for the next call.
  std::vector<TimedAnswer> Collect(SimTime from, Ms window) {
    const SimTime until = now + window;
    std::vector<TimedAnswer> answers;
    for (;;) {
      const auto due = target.NextDue();
      if (!due || *due > until) break;
      // A due time may already lie in the past, for instance after a call with a zero window. The
      // maximum keeps the virtual clock from running backwards.
      now = std::max(now, *due);
      for (uint8_t b : target.TakeAnswers(now))
        answers.push_back({std::chrono::duration_cast<Ms>(now - from), b});
    }
    // The whole window passes even when nothing was due, because pauses and the erase depend on
    // elapsed time. The final TakeAnswers brings the target up to that moment.
    now = until;
    for (uint8_t b : target.TakeAnswers(now)) answers.push_back({std::chrono::duration_cast<Ms>(now - from), b});
    return answers;
  }
  // Builds a std::string byte by byte, so a 0x00 among the answers would be kept and would show in
  // a comparison.
  static std::string Bytes(const std::vector<TimedAnswer>& answers) {
    std::string out;
    for (const auto& a : answers) out += static_cast<char>(a.byte);
    return out;
  }
};

// Fills in by hand what ReadContainerWire would deliver, so that no file is needed. Call it after
// any change to d: the target compares with this copy, not with d itself.
std::shared_ptr<const ContainerWire> WireOf(const SmallDownload& d) {
  auto wire = std::make_shared<ContainerWire>();
  wire->cpuId = 0xC5;
  wire->cpuIdText = "0xC5";
  wire->preLoader = d.preLoader;
  wire->flashLoaderLines = d.flashLoader;
  wire->firmwareLines = d.firmware;
  return wire;
}

// Monday, 6 January 2003, 12:34:56: the PC's line is STX "00060107D30C2238B6" CR LF.
const ClockValue kMonday{0, 6, 1, 2003, 12, 34, 56};

SimConfig Config() { return SimConfig{}; }

SimConfig WithLineFault(Stage stage, uint32_t line, FaultAnswer answer) {
  SimConfig config;
  config.lineFaults.push_back({stage, line, answer});
  return config;
}

// For a line fault, times is the number of attempts it acts on, counted from the first; 0 means it
// acts on every attempt. NoAnswer(2) gives "", "" and then the normal acknowledgement. The line is
// not taken while this fault acts, unlike with FaultAnswer::Kind::Lost.
FaultAnswer NoAnswer(uint32_t times = 0) { return {FaultAnswer::Kind::None, 0, 0ms, times}; }
FaultAnswer ByteAnswer(uint8_t byte, uint32_t times = 0) { return {FaultAnswer::Kind::Byte, byte, 0ms, times}; }
// The byte field stays unused here: the normal answer is sent, only later. To send another byte
// late, lateByte must be set as well. The delay counts from the request and replaces the normal
// time instead of adding to it.
FaultAnswer LateAnswer(Ms delay, uint32_t times = 0) { return {FaultAnswer::Kind::Late, 0, delay, times}; }

}  // namespace

// ---- a whole download -----------------------------------------------------------------------

TEST(SimTargetDownload, AScriptedDownloadIsAnsweredByteForByteAndSummedUp) {
  const SmallDownload d;
  ScriptedPc pc(Config(), WireOf(d));

  // The wake-up byte is built with a count because the literal "\0" would turn into an empty
  // string and send nothing.
  const auto id = pc.SendTimed(std::string(1, '\0'), 50ms);
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(id[0].byte, 0xC5);
  EXPECT_GT(id[0].after, 0ms) << "the boot loader answers after a short delay";
  EXPECT_LT(id[0].after, 50ms) << "the PC reads the identification 50 ms after the 0x00";

  // Raw pre-loader bytes get no answer, 0x00 and ':' among them.
  pc.PreLoader(d.preLoader);
  pc.Lines({d.flashLoader.begin(), d.flashLoader.end() - 1}, "\x06");

  // The last line is acknowledged at once; the erase takes its 2000 ms from there.
  const auto erase = pc.SendTimed(d.flashLoader.back() + "\r\n", 3000ms);
  // One request brings two answers here: the acknowledgement of the line and, later, the report
  // that the erase is done. That is why this line is sent with a window longer than the erase and
  // not through Lines.
  ASSERT_EQ(erase.size(), 2u);
  EXPECT_EQ(erase[0].byte, 0x06);
  EXPECT_EQ(erase[0].after, 0ms);
  EXPECT_EQ(erase[1].byte, 0x02);
  EXPECT_EQ(erase[1].after, 2000ms);

  pc.Lines(d.firmware, "\x02");
  EXPECT_EQ(pc.Send(MakeClockLine(kMonday)), "\x06");
  // front() on an empty vector would be undefined, but gtest evaluates the streamed text only when
  // the check fails, and then there is an entry.
  EXPECT_TRUE(pc.violations.empty()) << pc.violations.front();

  const DownloadSummary s = pc.OnlyFinished();
  EXPECT_TRUE(s.complete);
  EXPECT_TRUE(s.Clean());
  EXPECT_EQ(s.preLoaderBytes, d.preLoader.size());
  EXPECT_EQ(s.flashLoader.lines, d.flashLoader.size());
  EXPECT_EQ(s.flashLoader.dataBytes, 12u);
  EXPECT_EQ(s.firmware.lines, d.firmware.size());
  EXPECT_EQ(s.firmware.dataBytes, d.image.size());
  // The container's lines carry no line end, while the target counts what came over the wire, so
  // each line adds 2 for CR LF. Nothing was repeated in this run, so each line counts once.
  uint64_t firmwareWire = 0;
  for (const auto& line : d.firmware) firmwareWire += line.size() + 2;
  EXPECT_EQ(s.firmware.wireBytes, firmwareWire);
  EXPECT_EQ(s.Repeats(), 0u);
  ASSERT_TRUE(s.clock);
  EXPECT_EQ(s.clock->Iso(), "2003-01-06T12:34:56");
  ASSERT_TRUE(s.image);
  EXPECT_EQ(s.image->WrittenBytes(), d.image.size());
  EXPECT_EQ(s.image->Min(), 0x1000u);
  // End is one past the last written address, so the last byte lies at 0x20007. The span from Min
  // to End is what the CRC covers, gaps included.
  EXPECT_EQ(s.image->End(), 0x20008u);
  for (const auto& [address, byte] : d.image) EXPECT_EQ(s.image->At(address), byte) << std::hex << address;
  EXPECT_EQ(s.image->At(0x1008), 0xFF) << "a gap reads as erased flash";
  EXPECT_EQ(s.image->Crc32(), simtest::BitwiseCrc32(d.Binary()));
}

// Without a container the target cannot know how many raw bytes to expect. Both ways of finding
// out run the same script: with the option the count decides, without it the 600 ms of silence at
// the end of PreLoader does. Both must lead to the same summary.
TEST(SimTargetDownload, WithoutAContainerThePreLoaderLengthComesFromTheOptionOrFromThePause) {
  const SmallDownload d;
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted ? "--preloader-bytes" : "pause");
    SimConfig config;
    if (counted) config.preLoaderBytes = d.preLoader.size();
    ScriptedPc pc(config);
    pc.WakeUp();
    pc.PreLoader(d.preLoader);  // ends with the PC's pause before the flash loader
    pc.Lines(d.flashLoader, "\x06");
    EXPECT_EQ(pc.Wait(2100ms), "\x02");
    pc.Lines(d.firmware, "\x02");
    EXPECT_EQ(pc.Send(MakeClockLine(kMonday)), "\x06");
    const DownloadSummary s = pc.OnlyFinished();
    EXPECT_TRUE(s.complete && s.Clean());
    EXPECT_EQ(s.preLoaderBytes, d.preLoader.size());
  }
}

// The noise holds a colon, a line end and an STX, all of which mean something in later stages.
// Before the first 0x00 they must neither bring an answer nor count as a violation.
TEST(SimTargetDownload, NoiseBeforeTheWakeUpByteIsIgnored) {
  ScriptedPc pc;
  EXPECT_EQ(pc.Send("\xFF\x55:\r\n\x02"), "");
  EXPECT_EQ(pc.Send(std::string(1, '\0'), 50ms), "\xC5");
  EXPECT_TRUE(pc.violations.empty());
}

// A shared image would show in the second run as 14 overwritten bytes, since both runs write the
// same addresses. The purge at the top of each round finds no download in progress, and the count
// of two shows that it adds no summary of its own.
TEST(SimTargetDownload, ALaterDownloadStartsFromAFreshImage) {
  const SmallDownload d;
  ScriptedPc pc(Config(), WireOf(d));
  for (int run = 1; run <= 2; ++run) {
    pc.Purge();
    pc.ThroughErase(d);
    pc.Lines(d.firmware, "\x02");
    EXPECT_EQ(pc.Send(MakeClockLine(kMonday)), "\x06");
  }
  const auto all = pc.Finished();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].number, 2u);
  EXPECT_EQ(all[1].overwrittenBytes, 0u);
  EXPECT_EQ(all[1].image->Crc32(), all[0].image->Crc32());
}

TEST(SimTargetDownload, IdenticalNeighbourLinesOfTheContainerAreTwoLinesNotARepeat) {
  SmallDownload d;
  d.firmware.insert(d.firmware.begin() + 1, d.firmware[1]);  // the same data record twice
  ScriptedPc pc(Config(), WireOf(d));
  pc.ThroughErase(d);
  pc.Lines(d.firmware, "\x02");
  EXPECT_EQ(pc.Send(MakeClockLine(kMonday)), "\x06");
  const DownloadSummary s = pc.OnlyFinished();
  EXPECT_TRUE(s.Clean());
  EXPECT_EQ(s.firmware.lines, d.firmware.size());
  EXPECT_EQ(s.firmware.repeats, 0u);
  EXPECT_EQ(s.overwrittenBytes, 8u);
}

// ---- repeats and line faults -----------------------------------------------------------------

TEST(SimTargetLines, ARepeatedLineIsCountedAndNotWrittenTwice) {
  const SmallDownload d;
  // The first attempt at firmware line 2 goes unanswered; the PC sends it again.
  ScriptedPc pc(WithLineFault(Stage::Firmware, 2, NoAnswer(1)), WireOf(d));
  pc.ThroughErase(d);
  EXPECT_EQ(pc.Line(d.firmware[0]), "\x02");
  EXPECT_EQ(pc.Line(d.firmware[1]), "");
  EXPECT_EQ(pc.Line(d.firmware[1]), "\x02");
  pc.Lines({d.firmware.begin() + 2, d.firmware.end()}, "\x02");
  EXPECT_EQ(pc.Send(MakeClockLine(kMonday)), "\x06");

  // The unanswered first attempt was not taken, so nothing was written and overwrittenBytes stays
  // 0. The second attempt counts as a repeat but not as a further line, and the injected fault is
  // listed under faults without making the summary unclean.
  const DownloadSummary s = pc.OnlyFinished();
  EXPECT_TRUE(s.Clean());
  EXPECT_EQ(s.firmware.lines, d.firmware.size());
  EXPECT_EQ(s.firmware.repeats, 1u);
  EXPECT_EQ(s.overwrittenBytes, 0u);
  EXPECT_EQ(s.image->WrittenBytes(), d.image.size());
  ASSERT_EQ(s.faults.size(), 1u);
  EXPECT_NE(s.faults[0].find("firmware line 2"), std::string::npos) << s.faults[0];
}

// Each case sends the same line three times. Once the target has taken the line, a further attempt
// is a repeat and gets the normal acknowledgement again, as in "\x15", "\x02", "\x02": refused,
// taken, repeated. Neither the faults nor the repeats may show up as violations.
TEST(SimTargetLines, EachLineFaultActsOnTheAttemptsItNames) {
  const SmallDownload d;
  struct Case {
    const char* name;
    Stage stage;
    uint32_t line;
    FaultAnswer fault;
    std::vector<std::string> answers;  // to attempts 1, 2, 3 at that line
  };
  const std::vector<Case> cases = {
      {"no answer, first two attempts", Stage::FlashLoader, 2, NoAnswer(2), {"", "", "\x06"}},
      {"no answer for ever", Stage::Firmware, 3, NoAnswer(), {"", "", ""}},
      {"wrong byte, first attempt", Stage::Firmware, 1, ByteAnswer(0x15, 1), {"\x15", "\x02", "\x02"}},
      {"wrong byte for ever", Stage::FlashLoader, 3, ByteAnswer(0x15), {"\x15", "\x15", "\x15"}},
      // 0x07 is an acknowledgement to the PC: the line is taken, a repeat gets it again.
      {"alternative acknowledgement", Stage::FlashLoader, 1, ByteAnswer(0x07, 1), {"\x07", "\x06", "\x06"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc pc(WithLineFault(c.stage, c.line, c.fault), WireOf(d));
    const auto& lines = c.stage == Stage::FlashLoader ? d.flashLoader : d.firmware;
    const std::string ack = c.stage == Stage::FlashLoader ? "\x06" : "\x02";
    // ThroughErase expects the normal answer to every flash-loader line and would fail at the
    // faulty one. Faults in that stage therefore start right after the pre-loader, those in the
    // firmware stage after the erase.
    if (c.stage == Stage::FlashLoader) {
      pc.WakeUp();
      pc.PreLoader(d.preLoader);
    } else {
      pc.ThroughErase(d);
    }
    pc.Lines({lines.begin(), lines.begin() + (c.line - 1)}, ack);
    for (size_t attempt = 0; attempt < c.answers.size(); ++attempt)
      EXPECT_EQ(pc.Line(lines[c.line - 1]), c.answers[attempt]) << "attempt " << attempt + 1;
    EXPECT_TRUE(pc.violations.empty());
  }
}

TEST(SimTargetLines, ALateAcknowledgementComesAfterItsDelayAndTheRepeatIsAnsweredAtOnce) {
  const SmallDownload d;
  ScriptedPc pc(WithLineFault(Stage::FlashLoader, 2, LateAnswer(300ms, 1)), WireOf(d));
  pc.WakeUp();
  pc.PreLoader(d.preLoader);
  EXPECT_EQ(pc.Line(d.flashLoader[0]), "\x06");
  const auto late = pc.SendTimed(d.flashLoader[1] + "\r\n", 2600ms);  // the PC's 100 ms, then its pause
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].byte, 0x06);
  EXPECT_EQ(late[0].after, 300ms);
  EXPECT_EQ(pc.Line(d.flashLoader[1]), "\x06");  // the PC's repeat
  pc.Lines({d.flashLoader.begin() + 2, d.flashLoader.end()}, "\x06");
  EXPECT_EQ(pc.Wait(2100ms), "\x02");
  // No firmware follows, so the purge has to end the download before a summary exists. A download
  // broken off this way is incomplete but still clean: Clean speaks of violations, not of
  // completeness.
  pc.Purge();
  const DownloadSummary s = pc.OnlyFinished();
  EXPECT_TRUE(s.Clean());
  EXPECT_EQ(s.flashLoader.lines, d.flashLoader.size());
  EXPECT_EQ(s.flashLoader.repeats, 1u);
}

// The faults a wire adds to a line's answer, and what the target kept of the line: a late
// refusal (nothing kept, the line expected again), a line taken whose answer is lost, a line
// answered twice, and a byte nobody asked for after a line's answer.
TEST(SimTargetLines, LateRefusalsLostAndDoubledAnswersAndStrayBytesKeepWhatTheTargetTook) {
  const SmallDownload d;
  struct Case {
    const char* name;
    SimConfig config;
    std::vector<TimedAnswer> firstAttempt;  // at firmware line 2, within 2600 ms
    std::string secondAttempt;
    uint32_t linesAfterTwoAttempts;         // firmware lines taken by then
  };
  // lateByte turns the delayed acknowledgement into a delayed 0x15. The target does not keep the
  // line in that case, so the second attempt is the one that is taken. In the other cases the
  // first attempt was taken and the second is a repeat, which is why all of them end with two
  // lines.
  FaultAnswer lateRefusal{FaultAnswer::Kind::Late, 0x15, 300ms, 1};
  lateRefusal.lateByte = true;
  SimConfig stray;
  // The stray 0x02 comes 20 ms after the line's answer. It is sent once, not again for the repeat,
  // so the second attempt gets a single byte.
  stray.strayBytes.push_back({Stage::Firmware, 2, 0x02, 20ms});
  const std::vector<Case> cases = {
      {"late refusal", WithLineFault(Stage::Firmware, 2, lateRefusal), {{300ms, 0x15}}, "\x02", 2},
      {"answer lost", WithLineFault(Stage::Firmware, 2, {FaultAnswer::Kind::Lost, 0, 0ms, 1}), {}, "\x02", 2},
      {"answered twice", WithLineFault(Stage::Firmware, 2, {FaultAnswer::Kind::Twice, 0, 40ms, 1}),
       {{0ms, 0x02}, {40ms, 0x02}}, "\x02", 2},
      {"stray byte", stray, {{0ms, 0x02}, {20ms, 0x02}}, "\x02", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPc pc(c.config, WireOf(d));
    pc.ThroughErase(d);
    ASSERT_EQ(pc.Line(d.firmware[0]), "\x02");
    const auto first = pc.SendTimed(d.firmware[1] + "\r\n", 2600ms);
    ASSERT_EQ(first.size(), c.firstAttempt.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i].byte, c.firstAttempt[i].byte) << i;
      EXPECT_EQ(first[i].after, c.firstAttempt[i].after) << i;
    }
    EXPECT_EQ(pc.Line(d.firmware[1]), c.secondAttempt);
    pc.Purge();
    const DownloadSummary s = pc.OnlyFinished();
    EXPECT_EQ(s.firmware.lines, c.linesAfterTwoAttempts);
    EXPECT_TRUE(s.Clean());
    EXPECT_TRUE(s.firmware.TakenInOrder());
  }
}

// A boot loader that writes whatever line comes: a line the PC never got through is missing
// from its record, and one taken out of turn shows as out of order.
TEST(SimTargetLines, InAnyOrderTheTargetTakesEveryLineAndNamesTheLinesItDidNotTake) {
  const SmallDownload d;
  SimConfig config;
  config.anyOrder = true;
  ScriptedPc pc(config, WireOf(d));
  pc.ThroughErase(d);
  ASSERT_GE(d.firmware.size(), 3u);
  EXPECT_EQ(pc.Line(d.firmware[0]), "\x02");
  EXPECT_EQ(pc.Line(d.firmware[2]), "\x02") << "taken although line 2 was expected";
  pc.Purge();
  const DownloadSummary s = pc.OnlyFinished();
  EXPECT_TRUE(s.violations.empty());
  EXPECT_FALSE(s.firmware.TakenInOrder());
  std::vector<uint32_t> missing = {2};
  for (uint32_t i = 4; i <= d.firmware.size(); ++i) missing.push_back(i);
  EXPECT_EQ(s.firmware.NotTaken(), missing);
  const nlohmann::json j = nlohmann::json::parse(SummaryJson(s));
  EXPECT_EQ(j["firmware"]["not_taken"].get<std::vector<uint32_t>>(), missing);
  EXPECT_EQ(j["firmware"]["in_order"], false);
  // Each section keeps its own record: the gap in the firmware must not mark the flash loader,
  // which was sent in full.
  EXPECT_EQ(j["flashloader"]["not_taken"].size(), 0u);
  EXPECT_EQ(j["flashloader"]["in_order"], true);
}

TEST(SimTargetLines, TheRefusedEndOfFileLineStartsTheEraseOnlyWhenTaken) {
  const SmallDownload d;
  ScriptedPc pc(WithLineFault(Stage::FlashLoader, 4, NoAnswer(1)), WireOf(d));
  pc.WakeUp();
  pc.PreLoader(d.preLoader);
  pc.Lines({d.flashLoader.begin(), d.flashLoader.end() - 1}, "\x06");
  EXPECT_EQ(pc.Line(kEof, 2600ms), "") << "no erase report for a line the target did not take";
  EXPECT_EQ(pc.Line(kEof), "\x06");
  EXPECT_EQ(pc.Wait(2100ms), "\x02");
}

// Time since the last flash-loader line: 100 ms after Lines, 600 and 1100 ms after the two silent
// sends, 2200 ms after the wait. Both sends thus fall into the 2000 ms erase. The repeated
// end-of-file line counts as a repeat, while the firmware line is a violation.
TEST(SimTargetLines, DuringTheEraseTheFlashLoaderAnswersNothing) {
  const SmallDownload d;
  ScriptedPc pc(Config(), WireOf(d));
  pc.WakeUp();
  pc.PreLoader(d.preLoader);
  pc.Lines(d.flashLoader, "\x06");
  EXPECT_EQ(pc.Line(kEof, 500ms), "") << "a repeated end-of-file line while erasing";
  EXPECT_TRUE(pc.violations.empty());
  EXPECT_EQ(pc.Line(d.firmware[0], 500ms), "") << "a firmware line before the erase report";
  ASSERT_EQ(pc.violations.size(), 1u);
  EXPECT_NE(pc.violations[0].find("before the erase was reported"), std::string::npos);
  EXPECT_EQ(pc.Wait(1100ms), "\x02");
  pc.Purge();
  const DownloadSummary s = pc.OnlyFinished();
  EXPECT_EQ(s.flashLoader.repeats, 1u);
}

// ---- checks ---------------------------------------------------------------------------------

TEST(SimTargetChecks, AFaultyLineIsReportedWithItsNumberAndRefused) {
  const SmallDownload d;
  std::string badChecksum = d.firmware[2];
  // Changes the last checksum digit to one that surely differs: 0 becomes 1, anything else becomes
  // 0. The line keeps its length and stays hexadecimal, so the checksum is all that can be wrong.
  badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
  std::string otherData = Data(0x0000, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x99});
  struct Case {
    const char* name;
    bool withContainer;
    std::string line;     // sent as firmware line 3
    const char* wire;     // the line's bytes as sent
    const char* message;  // part of the violation text
  };
  // The lines break one rule each. In ":0800000001020304F2" the count says 8 data bytes, but just
  // 01 02 03 04 and a checksum follow. In ":0400000G01020304F2" the G stands within the record
  // type.
  const std::vector<Case> cases = {
      {"checksum", false, badChecksum, "\r\n", "checksum error"},
      {"no hex digit", false, ":0400000G01020304F2", "\r\n", "not a hexadecimal digit"},
      {"cut short", false, ":0800000001020304F2", "\r\n", "cut short"},
      {"record type the PC never sends", false, simtest::Record(0x05, 0, {0, 0, 0, 0}), "\r\n", "never sends"},
      {"address record of 3 bytes", false, simtest::Record(0x04, 0, {0, 0, 0}), "\r\n", "instead of 2"},
      {"text behind the checksum", false, kEof.substr(0, 3) + "000001FF ", "\r\n", "behind the checksum"},
      {"LF without CR", false, d.firmware[2], "\n", "without CR"},
      {"not the container's line", true, otherData, "\r\n", "instead of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimConfig config;
    if (!c.withContainer) config.preLoaderBytes = d.preLoader.size();
    ScriptedPc pc(config, c.withContainer ? WireOf(d) : nullptr);
    pc.ThroughErase(d);
    pc.Lines({d.firmware.begin(), d.firmware.begin() + 2}, "\x02");
    EXPECT_EQ(pc.Send(c.line + c.wire), "\x15");
    ASSERT_EQ(pc.violations.size(), 1u);
    EXPECT_NE(pc.violations[0].find("firmware line 3"), std::string::npos) << pc.violations[0];
    EXPECT_NE(pc.violations[0].find(c.message), std::string::npos) << pc.violations[0];
    // The refused line is not written; the right one is taken as line 3.
    EXPECT_EQ(pc.Line(d.firmware[2]), "\x02");
  }
}

// Byte 4 of the pre-loader is 0x02, and flipping bit 0x40 makes it 0x42. The index in the message
// starts at 0 within the pre-loader, whereas the byte offset counts from the wake-up byte and is
// therefore one higher. The remaining bytes add no further violation.
TEST(SimTargetChecks, AWrongPreLoaderByteIsReportedByOffsetAndTheTargetFallsSilent) {
  const SmallDownload d;
  ScriptedPc pc(Config(), WireOf(d));
  pc.WakeUp();
  std::vector<uint8_t> bytes = d.preLoader;
  bytes[4] ^= 0x40;
  pc.PreLoader(bytes);
  ASSERT_EQ(pc.violations.size(), 1u);
  EXPECT_NE(pc.violations[0].find("pre-loader byte 4 is 0x42 instead of 0x02"), std::string::npos) << pc.violations[0];
  EXPECT_NE(pc.violations[0].find("byte offset 5"), std::string::npos) << "offset 0 is the wake-up byte";
  EXPECT_EQ(pc.Line(d.flashLoader[0]), "") << "a corrupt pre-loader does not run the flash loader";
  // A new download wakes the boot loader again.
  pc.Purge();
  EXPECT_EQ(pc.Send(std::string(1, '\0'), 50ms), "\xC5");
}

TEST(SimTargetChecks, AByteOutsideALineIsReportedOnceWithItsOffset) {
  const SmallDownload d;
  ScriptedPc pc(Config(), WireOf(d));
  pc.WakeUp();
  pc.PreLoader(d.preLoader);
  EXPECT_EQ(pc.Send("xyz"), "");
  ASSERT_EQ(pc.violations.size(), 1u);
  // Offset 0 is the wake-up byte and the ten pre-loader bytes take 1 to 10, so the x arrives at
  // 11. The y and z behind it bring no report of their own; the next colon starts a line again.
  EXPECT_NE(pc.violations[0].find("byte offset 11"), std::string::npos) << pc.violations[0];
  EXPECT_EQ(pc.Line(d.flashLoader[0]), "\x06") << "the next line is taken again";
}

// A colon followed by 2000 digits makes the target give up on the line before its end arrives.
// What is left of it, CR LF included, must bring neither an answer nor a second violation, and the
// next colon has to be recognised as a new line.
TEST(SimTargetChecks, AnOverlongLineIsReportedAndTheNextLineIsTakenAgain) {
  const SmallDownload d;
  ScriptedPc pc(Config(), WireOf(d));
  pc.WakeUp();
  pc.PreLoader(d.preLoader);
  EXPECT_EQ(pc.Send(":" + std::string(2000, '0') + "\r\n"), "");
  ASSERT_EQ(pc.violations.size(), 1u);
  EXPECT_NE(pc.violations[0].find("no line end"), std::string::npos);
  EXPECT_EQ(pc.Line(d.flashLoader[0]), "\x06");
}

TEST(SimTargetChecks, AFaultyClockLineIsReportedAndAnsweredWith0x15) {
  const SmallDownload d;
  std::string badChecksum = MakeClockLine(kMonday);
  // Index 0 is STX and indexes 1 to 16 hold the date and time, so the two checksum digits stand at
  // 17 and 18.
  badChecksum[18] = '7';  // B6 -> B7
  ClockValue tuesday = kMonday;
  // MakeClockLine works out a checksum for the changed weekday, so this line is well formed and
  // fails just because 6 January 2003 was not a Tuesday.
  tuesday.weekday = 1;
  for (const auto& [line, message] : std::vector<std::pair<std::string, std::string>>{
           {badChecksum, "checksum 0xB7 instead of 0xB6"},
           {MakeClockLine(tuesday), "is a Monday"},
           {"\x02" "00060107d30c2238b6\r\n", "upper-case"},
       }) {
    SCOPED_TRACE(message);
    ScriptedPc pc(Config(), WireOf(d));
    pc.ThroughErase(d);
    pc.Lines(d.firmware, "\x02");
    EXPECT_EQ(pc.Send(line), "\x15");
    ASSERT_FALSE(pc.violations.empty());
    EXPECT_NE(pc.violations[0].find(message), std::string::npos) << pc.violations[0];
    // A refused clock line still ends the download, otherwise there would be no summary here.
    const DownloadSummary s = pc.OnlyFinished();
    EXPECT_FALSE(s.clock) << "a refused clock line sets nothing";
  }
}

// Weekdays count from Monday as 0 to Sunday as 6, so Sunday, 12 January 2003, must carry 6 and is
// refused with 0. The lines come from MakeClockLine, and the value is handed back even when the
// date is impossible: the caller gets both the problems and what was read.
TEST(SimTargetChecks, ClockLinesAreCheckedForFramingChecksumAndDate) {
  struct Case {
    const char* name;
    ClockValue value;
    bool good;
  };
  const std::vector<Case> cases = {
      {"the PC's own example", kMonday, true},
      {"a Sunday", {6, 12, 1, 2003, 0, 0, 0}, true},
      {"31 December 2003, a Wednesday", {2, 31, 12, 2003, 23, 59, 59}, true},
      {"29 February of a leap year", {3, 29, 2, 2024, 8, 0, 0}, true},
      {"29 February of another year", {6, 29, 2, 2023, 8, 0, 0}, false},
      {"Sunday counted as 0", {0, 12, 1, 2003, 0, 0, 0}, false},
      {"month 13", {0, 6, 13, 2003, 0, 0, 0}, false},
      {"hour 24", {0, 6, 1, 2003, 24, 0, 0}, false},
      {"second 60", {0, 6, 1, 2003, 0, 0, 60}, false},
      {"year 1999", {4, 31, 12, 1999, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClockLineCheck check = CheckClockLine(MakeClockLine(c.value));
    // The check can fail in either direction. When a bad value goes unnoticed the list of problems
    // is empty, so problems[0] may not be read without asking first.
    EXPECT_EQ(check.problems.empty(), c.good) << (check.problems.empty() ? "" : check.problems[0]);
    ASSERT_TRUE(check.value);
    EXPECT_EQ(check.value->Iso(), c.value.Iso());
  }
  // The literal is split after \x02 because a hex escape takes in every hex digit that follows,
  // and the zeros would become part of it.
  EXPECT_EQ(MakeClockLine(kMonday), "\x02" "00060107D30C2238B6\r\n");
  EXPECT_FALSE(CheckClockLine("\x02" "00060107D30C2238B6\n").problems.empty()) << "LF alone";
  EXPECT_FALSE(CheckClockLine(":00060107D30C2238B6\r\n").problems.empty()) << "no STX";
}

// ---- the other faults ------------------------------------------------------------------------

TEST(SimTargetFaults, TheWakeUpAnswerCanBeLeftOutReplacedOrLate) {
  {
    SimConfig config;
    config.wakeUpFault = NoAnswer(1);
    ScriptedPc pc(config);
    EXPECT_EQ(pc.Send(std::string(1, '\0'), 500ms), "");
    pc.Purge();
    EXPECT_EQ(pc.Send(std::string(1, '\0'), 50ms), "\xC5") << "the second wake-up is answered";
    // Two wake-up bytes were sent but one download has ended: the purge closed the first, while
    // the second is still running and does not appear yet.
    const auto all = pc.Finished();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].wakeUpAnswer);
  }
  {
    SimConfig config;
    config.wakeUpFault = ByteAnswer(0x12);
    ScriptedPc pc(config);
    EXPECT_EQ(pc.Send(std::string(1, '\0'), 50ms), "\x12");
  }
  {
    SimConfig config;
    config.cpuId = 0x33;
    ScriptedPc pc(config);
    EXPECT_EQ(pc.Send(std::string(1, '\0'), 50ms), "\x33");
  }
  {
    SimConfig config;
    config.wakeUpFault = LateAnswer(80ms);
    ScriptedPc pc(config);
    const auto answers = pc.SendTimed(std::string(1, '\0'), 200ms);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].after, 80ms);
  }
}

// All times count from the last flash-loader line. A late report comes at 16000 ms, not at 2000 +
// 16000, and the window of 20000 ms is wide enough to show any extra byte behind it. A fault here
// changes what is reported, not whether the erase takes place.
TEST(SimTargetFaults, TheEraseReportCanBeLeftOutReplacedOrLate) {
  const SmallDownload d;
  struct Case {
    const char* name;
    FaultAnswer fault;
    std::vector<TimedAnswer> expected;
  };
  const std::vector<Case> cases = {
      {"never reported", NoAnswer(), {{0ms, 0x06}}},
      {"reported with 0xF8", ByteAnswer(0xF8), {{0ms, 0x06}, {2000ms, 0xF8}}},
      {"reported with a wrong byte", ByteAnswer(0x15), {{0ms, 0x06}, {2000ms, 0x15}}},
      {"reported late", LateAnswer(16000ms), {{0ms, 0x06}, {16000ms, 0x02}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimConfig config;
    config.eraseFault = c.fault;
    ScriptedPc pc(config, WireOf(d));
    pc.WakeUp();
    pc.PreLoader(d.preLoader);
    pc.Lines({d.flashLoader.begin(), d.flashLoader.end() - 1}, "\x06");
    const auto answers = pc.SendTimed(d.flashLoader.back() + "\r\n", 20000ms);
    ASSERT_EQ(answers.size(), c.expected.size());
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].byte, c.expected[i].byte);
      EXPECT_EQ(answers[i].after, c.expected[i].after);
    }
    // Whatever was reported, the flash loader is ready for the firmware afterwards.
    EXPECT_EQ(pc.Line(d.firmware[0]), "\x02");
  }
}

// The fault changes just the answer. The clock line itself was accepted, so the download is
// complete and clean in both cases, with the injected fault listed once.
TEST(SimTargetFaults, TheClockLineCanBeLeftUnansweredOrAnsweredWrongly) {
  const SmallDownload d;
  for (const auto& [fault, expected] : std::vector<std::pair<FaultAnswer, std::string>>{
           {NoAnswer(), ""}, {ByteAnswer(0x02), "\x02"}}) {
    SimConfig config;
    config.clockFault = fault;
    ScriptedPc pc(config, WireOf(d));
    pc.ThroughErase(d);
    pc.Lines(d.firmware, "\x02");
    EXPECT_EQ(pc.Send(MakeClockLine(kMonday), 500ms), expected);
    const DownloadSummary s = pc.OnlyFinished();
    EXPECT_TRUE(s.complete);
    EXPECT_TRUE(s.Clean()) << "an injected fault is not the PC's violation";
    EXPECT_EQ(s.faults.size(), 1u);
  }
}

// The ways a download ends before its end: what the target does up to it, what a wake-up byte
// then gets, and how the summary names the end.
struct EarlyEndCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing. It
  // receives the download since the point of a cut depends on the length of the pre-loader.
  SimConfig (*config)(const SmallDownload& d);
  void (*upToTheEnd)(ScriptedPc& pc, const SmallDownload& d);
  std::string wakeUpAnswer;  // to a wake-up byte after the end
  const char* end;
  Stage lastStage;
};

const EarlyEndCase kEarlyEnds[] = {
    {"after a cut nothing is taken or answered",
     [](const SmallDownload& d) {
       SimConfig config;
       // With ten pre-loader bytes this is 1 + 10 + 3 = 14. The cut thus falls inside a line, and
       // LineCut turns true only while that line is being sent.
       config.cutAfterBytes = 1 + d.preLoader.size() + 3;  // three bytes into the first line
       return config;
     },
     [](ScriptedPc& pc, const SmallDownload& d) {
       pc.WakeUp();
       pc.PreLoader(d.preLoader);
       EXPECT_FALSE(pc.target.LineCut());
       EXPECT_EQ(pc.Line(d.flashLoader[0]), "");
       EXPECT_TRUE(pc.target.LineCut());
     },
     "", "line cut", Stage::FlashLoader},
    {"the PC's purge ends the download and drops answers not yet sent",
     [](const SmallDownload&) { return WithLineFault(Stage::FlashLoader, 1, LateAnswer(1000ms)); },
     [](ScriptedPc& pc, const SmallDownload& d) {
       pc.WakeUp();
       pc.PreLoader(d.preLoader);
       EXPECT_EQ(pc.Line(d.flashLoader[0]), "");
       pc.Purge();
       EXPECT_EQ(pc.Wait(2000ms), "") << "a reset target does not send the late answer";
     },
     "\xC5", "purge", Stage::FlashLoader},
    {"a wake-up byte in a line stage starts a new download",
     [](const SmallDownload&) { return Config(); },
     [](ScriptedPc& pc, const SmallDownload& d) { pc.ThroughErase(d); }, "\xC5", "wake-up byte",
     Stage::Firmware},
};

TEST(SimTargetFaults, ADownloadEndedEarlyIsSummedUpWithHowItEnded) {
  for (const EarlyEndCase& c : kEarlyEnds) {
    SCOPED_TRACE(c.name);
    const SmallDownload d;
    ScriptedPc pc(c.config(d), WireOf(d));
    c.upToTheEnd(pc, d);
    // In the first two cases the download is already over and this byte shows whether the target
    // still answers. In the third it is the byte that ends the download. A download it starts is
    // still running, so OnlyFinished finds just the one that ended early.
    EXPECT_EQ(pc.Send(std::string(1, '\0'), 100ms), c.wakeUpAnswer);
    const DownloadSummary s = pc.OnlyFinished();
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.end, c.end);
    EXPECT_EQ(s.lastStage, c.lastStage);
  }
}

// A byte takes 10 bits, about 1.04 ms at 9600 Bd, so the 2 ms steps of PreLoader still leave the
// line enough time. A line of 24 bytes takes 25 ms. The expected time is cut to whole
// milliseconds, hence the tolerance of 1 ms.
TEST(SimTargetFaults, WireBaudDelaysEachAnswerByTheTimeTheBytesTakeOnTheLine) {
  const SmallDownload d;
  SimConfig config;
  config.wireBaud = 9600;
  ScriptedPc pc(config, WireOf(d));
  pc.WakeUp();
  pc.PreLoader(d.preLoader);
  const std::string line = d.flashLoader[1] + "\r\n";  // 10 bits a byte at 9600 Bd
  const auto lineTime = std::chrono::duration_cast<Ms>(std::chrono::microseconds(line.size() * 10'000'000 / 9600));
  const auto answers = pc.SendTimed(line, 200ms);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_GE(answers[0].after, lineTime);
  EXPECT_LE(answers[0].after, lineTime + 1ms);
}

// ---- the parts ------------------------------------------------------------------------------

TEST(SimFlashImage, TheCrcCoversTheSpanWithGapsErased) {
  // 0xCBF43926 is the usual check value of CRC-32 for the text "123456789". It ties Crc32 to a
  // known result, independent of the comparison with BitwiseCrc32 below.
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
  FlashImage image;
  const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5};
  image.Write(0x0FFE, a.data(), a.size());       // across a page boundary
  image.Write(0x00300001, b.data(), b.size());   // megabytes further up
  // The expected span runs from the first written byte to one past the last, 0x00300001 + 2 =
  // 0x00300003. Everything not written stays 0xFF, as in erased flash. An index into flat is the
  // address minus 0x0FFE.
  std::vector<uint8_t> flat(0x00300003 - 0x0FFE, 0xFF);
  flat[0] = 1, flat[1] = 2, flat[2] = 3;
  flat[0x00300001 - 0x0FFE] = 4, flat[0x00300002 - 0x0FFE] = 5;
  EXPECT_EQ(image.Crc32(), simtest::BitwiseCrc32(flat));
  std::ostringstream binary;
  image.WriteBinary(binary);
  EXPECT_EQ(binary.str(), std::string(flat.begin(), flat.end()));
  // Must come last because it changes the image. The addresses 0x0FFF and 0x1000 were both written
  // by the first call, so both bytes count.
  EXPECT_EQ(image.Write(0x0FFF, b.data(), b.size()), 2u) << "bytes written a second time are counted";
}

TEST(SimFlashImage, TheIntelHexOutputReadsBackToTheSameBytes) {
  FlashImage image;
  std::vector<uint8_t> run(40);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i * 3);
  // Of the 40 bytes, 16 lie up to 0x0001FFFF and 24 from 0x00020000 on. The offset of a record has
  // just 16 bits, so the output needs a new address record there and may not let a data record run
  // across.
  image.Write(0x0001FFF0, run.data(), run.size());  // across a 64 KiB boundary
  image.Write(0x80000000, run.data(), 5);
  std::istringstream hex([&] {
    std::ostringstream out;
    image.WriteIntelHex(out);
    return out.str();
  }());

  std::map<uint32_t, uint8_t> readBack;
  uint32_t base = 0;
  bool sawEnd = false;
  for (std::string line; std::getline(hex, line);) {
    ASSERT_FALSE(line.empty());
    // getline removes the LF but leaves the CR, so this demands CR LF on each line, the last one
    // included. The CR has to go before the line is parsed.
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    TIntelHexQuelt decoder(true);
    const uint8_t type = decoder.ParseLine(line);  // throws on a bad checksum
    // The offset is the four digits behind the colon and the two digits of the count, so it starts
    // at index 3.
    const auto offset = static_cast<uint32_t>(std::stoul(line.substr(3, 4), nullptr, 16));
    // The two data bytes are the upper half of the address: 00 02 gives 0x00020000, which is added
    // to the offset of the data records that follow.
    if (type == 0x04) base = ((uint32_t{decoder.pData()[0]} << 8) | decoder.pData()[1]) << 16;
    if (type == 0x00) {
      ASSERT_LE(offset + decoder.bSize, 0x10000u) << "a record must not wrap its offset";
      for (uint8_t i = 0; i < decoder.bSize; ++i) readBack[base + offset + i] = decoder.pData()[i];
    }
    if (type == 0x01) sawEnd = true;
  }
  EXPECT_TRUE(sawEnd);
  // Checked before the lookups because operator[] of a map would add missing addresses as 0. The
  // exact size of 45 also shows that the gap between the two runs is not written out.
  ASSERT_EQ(readBack.size(), run.size() + 5);
  for (size_t i = 0; i < run.size(); ++i) EXPECT_EQ(readBack[0x0001FFF0 + static_cast<uint32_t>(i)], run[i]);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(readBack[0x80000000 + static_cast<uint32_t>(i)], run[i]);
}

namespace {

// Puts a container text into a temporary file for ReadContainerWire, which takes a path, and
// removes the file when it goes out of scope. The object must live until the reading is done.
class ContainerFile {
 public:
  explicit ContainerFile(const std::string& text) {
    // A writable array and not a pointer to the literal, because mkstemp writes the chosen name
    // into it.
    char name[] = "/tmp/vantrel-sim-test-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the constructor returns. Binary mode keeps CR LF and LF as given, which the tests of both
    // line ends rely on.
    std::ofstream(path_, std::ios::binary) << text;
    close(fd);
  }
  ~ContainerFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

TEST(SimContainerWire, TheWireOfAContainerIsWhatThePcSends) {
  const SmallDownload d;
  // Same container with CR LF, with LF, and with a UTF-8 byte order mark in front. What goes over
  // the wire must not depend on any of them.
  for (const std::string& text : {d.Container("\r\n"), d.Container("\n"), "\xEF\xBB\xBF" + d.Container("\n")}) {
    SCOPED_TRACE(text.substr(0, 12));
    ContainerFile file(text);
    const ContainerWire wire = ReadContainerWire(file.Path());
    EXPECT_EQ(wire.preLoader, d.preLoader);
    EXPECT_EQ(wire.flashLoaderLines, d.flashLoader);
    EXPECT_EQ(wire.firmwareLines, d.firmware);
    EXPECT_EQ(wire.cpuId, 0xC5);
  }
}

TEST(SimContainerWire, SectionsAreReadAsTheTransferStepsReadThem) {
  // Sections in another order; the transfer reads each up to its end-of-file record and not
  // the lines behind it. Start address records (type 05) are not sent.
  const std::string start = simtest::Record(0x05, 0, {0, 0, 0x10, 0});
  // The pre-loader is decoded to raw bytes without its end-of-file record; the other two sections
  // stay text and keep that record as their last line. #Version=2 stands behind the firmware's
  // end-of-file record: it is not sent, but it is still read as the version.
  const std::string text =
      "#Device=1\n#CPU-ID=0xC5\n"
      "#Start PreLoader\n" + Data(0, {7}) + "\n" + kEof + "\n#Ende PreLoader\n"
      "#Start Firmware\n" + Data(0, {1, 2}) + "\n" + start + "\n" + kEof + "\n#Version=2\n#Ende Firmware\n"
      "#Start FlashLoader\n" + Data(0, {3}) + "\n" + kEof + "\n#Ende FlashLoader\n"
      "#Ende\n";
  ContainerFile file(text);
  const ContainerWire wire = ReadContainerWire(file.Path());
  EXPECT_EQ(wire.preLoader, (std::vector<uint8_t>{7}));
  EXPECT_EQ(wire.firmwareLines, (std::vector<std::string>{Data(0, {1, 2}), kEof}));
  EXPECT_EQ(wire.flashLoaderLines, (std::vector<std::string>{Data(0, {3}), kEof}));
  EXPECT_EQ(wire.version, "2");
}

TEST(SimContainerWire, AContainerThePcCannotDownloadIsRefusedWithTheReason) {
  const SmallDownload d;
  const std::string good = d.Container("\n");
  // Searching with the line end attached makes "#Ende" match the closing line and not "#Ende
  // PreLoader". If the line were not in the text, erase would throw and the test would fail
  // instead of checking an unchanged container.
  auto without = [&](const std::string& line) {
    std::string text = good;
    text.erase(text.find(line + "\n"), line.size() + 1);
    return text;
  };
  std::string badRecord = good;
  // The first nine characters are the colon, count, offset and type. Data and checksum are gone,
  // while the count still announces the data.
  badRecord.replace(badRecord.find(d.firmware[1]), d.firmware[1].size(), d.firmware[1].substr(0, 9));
  std::string noEof = good;
  // Other sections end with the same record, so the search starts at the firmware section. Without
  // that it would remove the first end-of-file record of the file.
  noEof.erase(noEof.find(kEof + "\n", noEof.find("#Start Firmware")), kEof.size() + 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {without("#Ende"), "#Ende"},
      {[&] {
         std::string t = good;
         t.replace(t.find("#Device=1"), 9, "#Device=1 ");
         return t;
       }(),
       "Device"},
      {without("#Ende PreLoader"), "PreLoader"},
      {badRecord, "record cut short"},
      {noEof, "end-of-file record"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(reason);
    ContainerFile file(text);
    // Written out instead of EXPECT_THROW because the text of the exception is checked as well: a
    // container refused for another reason would otherwise pass.
    try {
      ReadContainerWire(file.Path());
      ADD_FAILURE() << "not refused";
    } catch (const ContainerRefused& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(ReadContainerWire("/nonexistent/x.fwc"), ContainerRefused);
}

TEST(SimOptionsParse, FaultOptionsReadTheirAnswersAndCounts) {
  const SimOptions o = ParseSimOptions({"--line-fault", "firmware:3:late=300:2", "--line-fault=flash:1:0x15",
                                        "--erase-answer", "0xF8", "--clock-answer", "none:1", "--wakeup-answer",
                                        "18", "--mute-after", "100", "--image-out", "x.BIN", "--cpu-id", "0x33"});
  ASSERT_EQ(o.lineFaults.size(), 2u);
  EXPECT_EQ(o.lineFaults[0].stage, Stage::Firmware);
  EXPECT_EQ(o.lineFaults[0].line, 3u);
  EXPECT_EQ(o.lineFaults[0].answer.kind, FaultAnswer::Kind::Late);
  EXPECT_EQ(o.lineFaults[0].answer.delay, 300ms);
  EXPECT_EQ(o.lineFaults[0].answer.times, 2u);
  EXPECT_EQ(o.lineFaults[1].answer.kind, FaultAnswer::Kind::Byte);
  EXPECT_EQ(o.lineFaults[1].answer.byte, 0x15);
  EXPECT_EQ(o.lineFaults[1].answer.times, 0u);
  EXPECT_EQ(o.eraseFault.byte, 0xF8);
  EXPECT_EQ(o.clockFault.kind, FaultAnswer::Kind::None);
  EXPECT_EQ(o.clockFault.times, 1u);
  EXPECT_EQ(o.wakeUpFault.byte, 18);
  EXPECT_EQ(o.cutMode, CutMode::Mute);
  EXPECT_EQ(o.imageFormat, ImageFormat::Binary);
  EXPECT_EQ(MakeSimConfig(o, 0xC5).cpuId, 0x33) << "--cpu-id wins over the container";
  EXPECT_EQ(MakeSimConfig(SimOptions{}, 0x41).cpuId, 0x41) << "else the container's CPU-ID";

  // The byte behind the comma in "late=250,0x15" is what sets lateByte; "late=300" leaves the
  // normal acknowledgement in place. --any-order is accepted here because a container is given,
  // and refused below without one.
  const SimOptions wire = ParseSimOptions({"--line-fault", "flash:2:late=250,0x15:1", "--line-fault", "firmware:4:lost",
                                           "--line-fault", "firmware:5:twice=7:1", "--stray-byte", "firmware:6:0x02:15",
                                           "--container", "c.fwc", "--any-order"});
  ASSERT_EQ(wire.lineFaults.size(), 3u);
  EXPECT_EQ(wire.lineFaults[0].answer.kind, FaultAnswer::Kind::Late);
  EXPECT_TRUE(wire.lineFaults[0].answer.lateByte);
  EXPECT_EQ(wire.lineFaults[0].answer.byte, 0x15);
  EXPECT_EQ(wire.lineFaults[0].answer.delay, 250ms);
  EXPECT_EQ(wire.lineFaults[1].answer.kind, FaultAnswer::Kind::Lost);
  EXPECT_EQ(wire.lineFaults[2].answer.kind, FaultAnswer::Kind::Twice);
  EXPECT_EQ(wire.lineFaults[2].answer.delay, 7ms);
  ASSERT_EQ(wire.strayBytes.size(), 1u);
  EXPECT_EQ(wire.strayBytes[0].line, 6u);
  EXPECT_EQ(wire.strayBytes[0].byte, 0x02);
  EXPECT_EQ(wire.strayBytes[0].delay, 15ms);
  EXPECT_TRUE(MakeSimConfig(wire, 0xC5).anyOrder);

  // Besides misspelt or missing values this covers rules between options: a container already
  // fixes the pre-loader length, and cut and mute exclude each other. A line number of 0 is
  // refused because lines count from 1, and so is a written count of 0: no limit is expressed by
  // leaving the count out.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--line-fault", "boot:1:none"},
           {"--line-fault", "flash:0:none"},
           {"--line-fault", "flash:1"},
           {"--line-fault", "flash:1:late=5,"},
           {"--stray-byte", "flash:1"},
           {"--any-order"},
           {"--erase-answer", "0x100"},
           {"--clock-answer", "late="},
           {"--wakeup-answer", "none:0"},
           {"--image-out", "x.srec"},
           {"--container", "a.fwc", "--preloader-bytes", "10"},
           {"--quiet", "--verbose"},
           {"--cut-after", "5", "--mute-after", "5"},
           {"--cut-after", "0"},
           {"--erase-ms"},
           {"--once=yes"},
           {"--bogus"},
       }) {
    EXPECT_THROW(ParseSimOptions(bad), UsageError) << bad[0];
  }
}

TEST(SimReportJson, TheJsonSummaryCarriesTheDownloadsFigures) {
  const SmallDownload d;
  ScriptedPc pc(WithLineFault(Stage::Firmware, 2, NoAnswer(1)), WireOf(d));
  pc.ThroughErase(d);
  EXPECT_EQ(pc.Line(d.firmware[0]), "\x02");
  EXPECT_EQ(pc.Line(d.firmware[1]), "");
  pc.Lines({d.firmware.begin() + 1, d.firmware.end()}, "\x02");
  std::string bad = MakeClockLine(kMonday);
  // Index 0 is STX, so this changes the weekday from 00 to 01, which does not fit the date. The
  // refused line still completes the download, but leaves it unclean and the clock null.
  bad[2] = '1';  // weekday 0x10
  EXPECT_EQ(pc.Send(bad), "\x15");
  const std::string text = SummaryJson(pc.OnlyFinished());
  const nlohmann::json json = nlohmann::json::parse(text);
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", simtest::BitwiseCrc32(d.Binary()));
  EXPECT_EQ(json["download"], 1) << text;
  EXPECT_EQ(json["complete"], true) << text;
  EXPECT_EQ(json["clean"], false) << text;
  EXPECT_EQ(json["image"]["crc32"], crc) << text;
  EXPECT_EQ(json["image"]["range"], "[0x001000..0x020008]") << text;
  EXPECT_EQ(json["repeats"], 1) << text;
  EXPECT_EQ(json["firmware"]["lines"], 6) << text;
  EXPECT_EQ(json["firmware"]["data_bytes"], 14) << text;
  EXPECT_EQ(json["erase"], nlohmann::json::parse(R"({"answer":"0x02","ms":2000})")) << text;
  EXPECT_TRUE(json["clock"].is_null()) << text;
  EXPECT_EQ(json["stage"], "clock") << text;
  ASSERT_EQ(json["faults"].size(), 1u) << text;
  EXPECT_NE(json["faults"][0].get<std::string>().find("firmware line 2, attempt 1: no answer"), std::string::npos)
      << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one object on one line";
}

// Random input has no exact answers to compare with. What must hold is that the run ends, that
// each summary can be written out, and that the checks reported something.
TEST(SimTargetRobustness, GarbageInEveryStageEndsInReportsNeverInACrash) {
  const SmallDownload d;
  SimConfig config;
  config.lineFaults.push_back({Stage::FlashLoader, 2, LateAnswer(300ms)});
  config.eraseTime = 50ms;
  ScriptedPc pc(config, WireOf(d));
  uint32_t seed = 12345;
  // A generator of its own with a fixed seed gives the same sequence on every run, so a failure
  // can be repeated. The multiplication wraps at 32 bits by design, and the result lies between 0
  // and 32767.
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // Pieces the PC's bytes are made of, mixed at random: protocol bytes, parts of good lines,
  // line ends, binary noise.
  const std::vector<std::string> pieces = {std::string(1, '\0'), ":", "\r\n", "\n", "\x02", "0", "FF", "G",
                                           d.flashLoader[1], d.firmware[1], kEof, MakeClockLine(kMonday),
                                           std::string(1, '\x80'), std::string(3, '\xFF')};
  for (int round = 0; round < 20000; ++round) {
    // Comes up about once in 500 rounds, some 40 times in all, so the target is also reset at
    // arbitrary points.
    if (next() % 500 == 0) pc.Purge();
    std::string bytes;
    for (int i = 0, n = 1 + next() % 6; i < n; ++i) bytes += pieces[next() % pieces.size()];
    pc.Send(bytes, Ms(next() % 30));
  }
  // Ends the download that may still be running, so that its summary is among the finished ones
  // checked below.
  pc.target.Shutdown(pc.now);
  EXPECT_FALSE(pc.target.DownloadRunning());
  const auto all = pc.Finished();
  ASSERT_FALSE(all.empty());
  size_t violations = 0;
  for (const auto& s : all) {
    violations += s.violations.size();
    EXPECT_FALSE(SummaryJson(s).empty());
  }
  // Without this the test would also pass if the checks had reported nothing at all.
  EXPECT_GT(violations, 0u);
}
