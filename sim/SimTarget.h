#pragma once
// The simulated target: the boot loader, pre-loader and flash loader of a device as the PC
// meets them on the serial line. It is fed with the bytes the PC sends and with the time,
// answers as the device would, checks everything it receives and writes a summary of every
// download. It knows nothing of file descriptors: the program's poll loop, or a test, feeds it.
#include "sim/ClockLine.h"
#include "sim/ContainerWire.h"
#include "sim/FlashImage.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;

// Protocol bytes and times of the target.
constexpr uint8_t kWakeUpByte = 0x00;
constexpr uint8_t kDefaultCpuId = 0xC5;
constexpr uint8_t kFlashLineAck = 0x06;
constexpr uint8_t kFlashLineAckAlt = 0x07;  // the PC takes it like 0x06
constexpr uint8_t kEraseDone = 0x02;
constexpr uint8_t kFirmwareLineAck = 0x02;
constexpr uint8_t kClockAck = 0x06;
constexpr uint8_t kNak = 0x15;  // the answer to a line the target cannot take
constexpr std::chrono::milliseconds kWakeUpAnswerDelay{5};  // the PC reads 50 ms after 0x00
constexpr std::chrono::milliseconds kDefaultEraseTime{2000};
// Without a known pre-loader length, its end is the first ':' after a pause this long: the
// PC sends pre-loader bytes 2 ms apart and 50 ms between records, but waits more than half a
// second before the first flash-loader line.
constexpr std::chrono::milliseconds kPreLoaderEndPause{250};
// A HEX line of the PC is at most a reader's piece of 1023 characters plus CR LF.
constexpr size_t kMaxLineBytes = 1100;
constexpr size_t kMaxPreLoaderGaps = 4096;

enum class Stage { WakeUp, PreLoader, FlashLoader, Erase, Firmware, Clock };
const char* StageName(Stage stage);  // "wake-up", "pre-loader", "flash loader", ...

// An answer the target gives instead of its normal one, for injected faults.
struct FaultAnswer {
  // None: the line is lost on the way (the target takes nothing and answers nothing); Lost:
  // the target takes the line, its answer is lost; Twice: the answer comes a second time.
  enum class Kind { Normal, None, Byte, Late, Lost, Twice };
  Kind kind = Kind::Normal;
  uint8_t byte = 0;                     // Kind::Byte, and Kind::Late with lateByte: sent instead of the right byte
  std::chrono::milliseconds delay{0};   // Kind::Late: this long after the request; Kind::Twice: between the two
  uint32_t times = 0;                   // only the first `times` occasions; 0: every one
  bool lateByte = false;                // Kind::Late: `byte` late, a late refusal when the PC does not take it

  bool ActsOn(uint32_t occasion) const { return kind != Kind::Normal && (times == 0 || occasion <= times); }
  std::string Describe() const;  // "no answer", "0x15", "late by 300 ms"
};

// A fault for one line of the flash-loader or firmware stage, by its 1-based number among the
// lines that stage has taken; the occasion counted is the PC's attempt at that line.
struct LineFault {
  Stage stage = Stage::FlashLoader;  // FlashLoader or Firmware
  uint32_t line = 1;
  FaultAnswer answer;
};

// A byte the target sends unasked: `delay` after its answer to line `line` of `stage` (after
// the request when that line gets no answer), once per download.
struct StrayByte {
  Stage stage = Stage::FlashLoader;
  uint32_t line = 1;
  uint8_t byte = 0;
  std::chrono::milliseconds delay{0};
};

struct SimConfig {
  uint8_t cpuId = kDefaultCpuId;
  // How many raw pre-loader bytes to take; without it the pre-loader ends at a pause.
  std::optional<uint64_t> preLoaderBytes;
  std::chrono::milliseconds eraseTime = kDefaultEraseTime;
  uint32_t wireBaud = 0;  // 0: answers go out without the time the bytes took on a line

  FaultAnswer wakeUpFault;   // occasions: wake-up bytes since the start
  FaultAnswer eraseFault;    // occasions: erases since the start
  FaultAnswer clockFault;    // occasions: clock lines since the start
  std::vector<LineFault> lineFaults;
  std::vector<StrayByte> strayBytes;
  // With a container: take every valid line that is one of the stage's, in whatever order it
  // comes, as a boot loader does that writes what it gets; the summary names the lines it
  // did not take and whether it took them in order.
  bool anyOrder = false;
  // The line is cut after this many received bytes (counted since the start): nothing
  // further is taken or answered.
  std::optional<uint64_t> cutAfterBytes;
};

struct Violation {
  Stage stage = Stage::WakeUp;
  uint32_t line = 0;      // 1-based line of the stage; 0 when the violation is about bytes
  int64_t offset = -1;    // byte offset in the download (0 is the wake-up byte); -1 for none
  std::string text;
};

struct LineStageCounts {
  uint32_t lines = 0;       // lines taken (repeats not counted)
  uint64_t dataBytes = 0;   // data bytes of the data records taken
  uint64_t wireBytes = 0;   // every byte received in the stage, CR LF and repeats included
  uint32_t repeats = 0;     // lines the PC sent again
  // With a container: the container's lines (0-based) in the order they were taken, -1 for a
  // line that is not one of the stage's; and how many lines the stage has.
  std::vector<int64_t> takenIndex;
  std::optional<uint32_t> containerLines;
  // The container's lines (1-based) never taken, and whether they were taken once each and
  // in order.
  std::vector<uint32_t> NotTaken() const;
  bool TakenInOrder() const;
};

struct DownloadSummary {
  uint32_t number = 0;            // 1 for the first download since the start
  bool complete = false;          // the clock line arrived
  std::string end;                // what ended it: "clock line", "purge", "port closed", ...
  Stage lastStage = Stage::WakeUp;
  std::optional<uint8_t> wakeUpAnswer;  // what the 0x00 was answered with
  uint64_t preLoaderBytes = 0;
  std::optional<uint64_t> preLoaderExpected;
  LineStageCounts flashLoader;
  bool eraseStarted = false;            // the flash loader's last line was taken
  std::optional<uint8_t> eraseAnswer;   // the erase report sent or due; none when left out
  std::chrono::milliseconds eraseTime{0};
  LineStageCounts firmware;
  uint64_t overwrittenBytes = 0;        // image bytes that firmware lines wrote a second time
  std::shared_ptr<const FlashImage> image;
  uint64_t clockLineBytes = 0;
  std::optional<ClockValue> clock;      // the value the clock line set
  std::optional<uint8_t> clockAnswer;
  uint64_t receivedBytes = 0;           // all bytes of this download
  // Times on the modelled line (with --wire-baud; else as the bytes were read):
  // from the PC's first purge before the wake-up byte (the reset lies between its two
  // purges) to the end of the wake-up byte; none when no purge came before it.
  std::optional<std::chrono::microseconds> purgeToWakeUp;
  // From the end of the wake-up byte to the start of the first pre-loader byte: the PC reads
  // the identification in between.
  std::optional<std::chrono::microseconds> wakeUpToPreLoader;
  // The line's idle time before each pre-loader byte after the first, in order (the first
  // kMaxPreLoaderGaps only).
  std::vector<std::chrono::microseconds> preLoaderGaps;
  std::chrono::microseconds duration{0};  // from the wake-up byte to the last byte received
  std::vector<std::string> faults;      // the injected faults that acted, in order
  std::vector<Violation> violations;

  uint32_t Repeats() const { return flashLoader.repeats + firmware.repeats; }
  bool Clean() const { return violations.empty(); }
};

enum class SimLogLevel { Violation, Info, Detail };

class SimTarget {
 public:
  using LogSink = std::function<void(SimLogLevel, const std::string&)>;

  explicit SimTarget(SimConfig config, std::shared_ptr<const ContainerWire> container = nullptr);

  void SetLog(LogSink sink) { log_ = std::move(sink); }

  // Bytes the PC sent, seen at `now`.
  void Receive(const uint8_t* data, size_t size, SimTime now);
  // The PC purged its port: it is about to reset the target and begin a download.
  void Purge(SimTime now);
  // The PC closed its port: whatever download ran has ended.
  void PortClosed(SimTime now);
  // The program ends: a download in progress is summed up as it stands.
  void Shutdown(SimTime now);

  // Runs what has become due by `now` (the end of an erase) and hands out the answer bytes
  // whose time has come, in order.
  std::vector<uint8_t> TakeAnswers(SimTime now);
  // When something next becomes due; nothing when the target only waits for bytes.
  std::optional<SimTime> NextDue() const;
  // Downloads that have ended since the last call.
  std::vector<DownloadSummary> TakeFinished();

  Stage CurrentStage() const { return stage_; }
  bool DownloadRunning() const { return download_ != nullptr; }
  bool LineCut() const { return cut_; }
  bool AnswersPending() const { return !answers_.empty(); }

 private:
  struct LineStage {
    LineStageCounts* counts = nullptr;  // in the current summary
    uint32_t taken = 0;                 // lines taken
    std::string lastTaken;              // text of the last line taken
    bool lastAnsweredPlainly = true;    // the last line taken got the right byte at once
    uint32_t attemptsOfLast = 0;        // attempts seen of the last line taken
    std::string refused;                // a line answered without taking it, awaiting its repeat
    uint32_t refusedAttempts = 0;
    bool refusedWasViolation = false;
    uint32_t base = 0;                  // from the last extended address record
  };
  struct Record {
    uint8_t type = 0;
    uint16_t offset = 0;
    std::vector<uint8_t> data;
  };
  struct PendingAnswer {
    SimTime due;
    uint64_t sequence;
    uint8_t byte;
  };

  SimTime Arrival(SimTime now);
  SimTime ByteStart(SimTime arrival) const;  // when a byte that arrived then began
  SimClock::duration ByteTime() const;  // one character at config_.wireBaud
  void OnByte(uint8_t byte, SimTime at);
  void StartDownload(SimTime at);
  void EndDownload(const std::string& reason, SimTime at);
  void EnterStage(Stage stage, SimTime at);
  void PreLoaderByte(uint8_t byte, SimTime at);
  void LineStageByte(uint8_t byte, SimTime at);
  void CompleteLine(SimTime at);
  void RecordLine(const std::string& text, bool endsInCrLf, uint64_t wireBytes, SimTime at);
  void AttemptLine(Stage stage, LineStage& state, const std::string& text, bool endsInCrLf,
                   uint32_t attempt, SimTime at);
  void TakeLine(Stage stage, LineStage& state, const std::string& text, const Record& record,
                uint32_t attempt, int64_t index);
  void SendStray(Stage stage, uint32_t line, SimTime after);
  void ClockLine(const std::string& line, SimTime at);
  void AdvanceTo(SimTime now);
  std::string CheckRecord(const std::string& text, bool containerLine, Record& record) const;
  const FaultAnswer* LineFaultFor(Stage stage, uint32_t line, uint32_t attempt) const;
  static const FaultAnswer* Acting(const FaultAnswer& fault, uint32_t occasion);  // null when it does not
  // Every injected fault reaches an answer here: `answer` due at `due` is what the target
  // says without it. Notes the fault, puts in its byte or its delay (counted from
  // `requestAt`), and returns false when the fault keeps the target silent.
  bool ApplyFault(const FaultAnswer* fault, const std::string& occasion, SimTime requestAt, uint8_t& answer,
                  SimTime& due);
  void Answer(uint8_t byte, SimTime due);
  void Report(Stage stage, uint32_t line, int64_t offset, const std::string& text);
  void Note(SimLogLevel level, const std::string& text) const;
  void NoteFault(const std::string& text);
  std::string Where(Stage stage, uint32_t line) const;
  double SecondsSinceStart(SimTime at) const;
  bool IsAck(Stage stage, uint8_t byte) const;

  SimConfig config_;
  std::shared_ptr<const ContainerWire> container_;
  LogSink log_;

  Stage stage_ = Stage::WakeUp;
  std::unique_ptr<DownloadSummary> download_;
  std::shared_ptr<FlashImage> image_;
  std::vector<DownloadSummary> finished_;
  uint32_t downloads_ = 0;
  uint32_t wakeUps_ = 0, erases_ = 0, clockLines_ = 0;

  SimTime downloadStart_{};
  SimTime lastByteAt_{};
  SimTime wireFreeAt_{};
  std::optional<SimTime> firstPurgeAt_;  // since the last byte received
  SimTime lastPreLoaderByteAt_{};
  uint64_t receivedTotal_ = 0;
  bool cut_ = false;
  // The pre-loader arrived corrupted: the code the target runs is not the pre-loader, and
  // nothing answers until the next wake-up.
  bool mute_ = false;

  uint64_t preLoaderTarget_ = 0;  // when config_ or the container knows it
  bool preLoaderCounted_ = false;
  uint64_t preLoaderMismatches_ = 0;

  std::string lineBuffer_;
  int64_t lineOffset_ = 0;
  bool strayReported_ = false;

  LineStage flash_, firmware_;
  std::optional<SimTime> eraseDoneAt_;

  std::vector<PendingAnswer> answers_;  // kept ordered by due time, then by sequence
  uint64_t answerSequence_ = 0;
};
