/*
 * Plays the receiving end of a firmware download over a serial line, as a state machine that reads
 * no clock itself. Bytes, purges and port closings come in with a time; answer bytes are queued
 * with a due time and handed out when the caller asks at or after it. A byte runs through Receive
 * and OnByte to the handler of the current stage; after the pre-loader, bytes are gathered into
 * lines, which are checked and then taken or refused, with configured faults changing the answers.
 * What is observed goes into one DownloadSummary, which lives from the wake-up byte until
 * EndDownload moves it to the finished list.
 */
#include "sim/SimTarget.h"

#include "hex/IntelHexFormat.h"
#include "hex/IntelHexQuelt.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// A received text as it can stand in a message: printable ASCII kept, the rest as \xNN,
// long texts cut.
std::string Printable(const std::string& text, size_t limit = 80) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    // Without the cast, a byte from 0x80 up could be negative as char and would print with extra
    // leading F digits.
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a received backslash cannot be mistaken for the start of an
    // escape written here.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  // The limit counts received bytes, not output characters: 100 control bytes give 80 escapes of
  // four characters each, then the dots.
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::WakeUp: return "wake-up";
    case Stage::PreLoader: return "pre-loader";
    case Stage::FlashLoader: return "flash loader";
    case Stage::Erase: return "erase";
    case Stage::Firmware: return "firmware";
    case Stage::Clock: return "clock";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

std::string FaultAnswer::Describe() const {
  std::string text;
  switch (kind) {
    case Kind::Normal: text = "normal answer"; break;
    case Kind::None: text = "no answer"; break;
    case Kind::Byte: text = "answered " + Hex(byte); break;
    case Kind::Late:
      // With byte 0x15 and a delay of 200 ms this reads "answered 0x15 late by 200 ms" if lateByte
      // is set, else "answered late by 200 ms".
      text = std::string("answered ") + (lateByte ? Hex(byte) + " " : "") + "late by " + std::to_string(delay.count()) +
             " ms";
      break;
    case Kind::Lost: text = "taken, answer lost"; break;
    case Kind::Twice: text = "answered twice, " + std::to_string(delay.count()) + " ms apart"; break;
  }
  if (kind != Kind::Normal && times == 1) text += " (the first time only)";
  if (kind != Kind::Normal && times > 1) text += " (the first " + std::to_string(times) + " times)";
  return text;
}

// Turns the zero-based container positions in takenIndex into the one-based numbers of the lines
// absent from it. With 4 container lines and takenIndex {0, 2, -1} the result is {2, 4}; -1 stands
// for a taken line that matched no container line. Without a container the result is empty, which
// then says nothing about completeness.
std::vector<uint32_t> LineStageCounts::NotTaken() const {
  std::vector<uint32_t> missing;
  if (!containerLines) return missing;
  std::vector<bool> seen(*containerLines, false);
  for (const int64_t i : takenIndex)
    if (i >= 0 && static_cast<uint64_t>(i) < seen.size()) seen[static_cast<size_t>(i)] = true;
  for (size_t i = 0; i < seen.size(); ++i)
    if (!seen[i]) missing.push_back(static_cast<uint32_t>(i + 1));
  return missing;
}

// Compares each entry with its own position, so {0, 1, 2} is in order even if the container has
// more lines, while {0, 2} or a -1 is not. An empty list counts as in order.
bool LineStageCounts::TakenInOrder() const {
  for (size_t i = 0; i < takenIndex.size(); ++i)
    if (takenIndex[i] != static_cast<int64_t>(i)) return false;
  return true;
}

// The container may be null. Then lines are checked only for their form, and the end of the
// pre-loader comes from a configured length or from a pause.
SimTarget::SimTarget(SimConfig config, std::shared_ptr<const ContainerWire> container)
    : config_(std::move(config)), container_(std::move(container)) {}

// ---- time and answers ------------------------------------------------------------------------

// On a real line a byte arrives ten bit times after the one before it at the earliest; the
// pseudo-terminal delivers the PC's bytes at once, so the target reckons when they would have
// arrived and answers from there.
SimTime SimTarget::Arrival(SimTime now) {
  if (config_.wireBaud == 0) return now;
  // At 10000 baud a byte takes 1 ms, so three bytes delivered together at 5 ms on an idle line
  // arrive at 6, 7 and 8 ms.
  wireFreeAt_ = std::max(now, wireFreeAt_) + ByteTime();
  return wireFreeAt_;
}

// Arrival marks the end of a byte. Pauses are measured from the end of one byte to the start of
// the next, so bytes sent back to back give a pause of zero.
SimTime SimTarget::ByteStart(SimTime arrival) const {
  return config_.wireBaud == 0 ? arrival : arrival - ByteTime();
}

SimClock::duration SimTarget::ByteTime() const {
  // Ten bits of 1e9 ns each, divided by the baud rate: 115200 baud gives 86805 ns. The rate must
  // not be zero; callers test that first.
  return std::chrono::duration_cast<SimClock::duration>(std::chrono::nanoseconds(10'000'000'000LL / config_.wireBaud));
}

// Queues one answer byte, keeping the queue sorted by due time. A muted target still follows the
// download, but its answers are dropped here; so are those after a line cut.
void SimTarget::Answer(uint8_t byte, SimTime due) {
  if (cut_) return;
  if (mute_) {
    Note(SimLogLevel::Detail, "no answer " + Hex(byte) + ": the target does not run a valid pre-loader");
    return;
  }
  // The answer byte itself needs its ten bit times to reach the PC.
  if (config_.wireBaud != 0) due += ByteTime();
  // The sequence number settles ties: two bytes due at the same instant leave in the order in
  // which they were queued.
  const PendingAnswer answer{due, answerSequence_++, byte};
  const auto at = std::upper_bound(answers_.begin(), answers_.end(), answer,
                                   [](const PendingAnswer& a, const PendingAnswer& b) {
                                     return a.due < b.due || (a.due == b.due && a.sequence < b.sequence);
                                   });
  answers_.insert(at, answer);
}

void SimTarget::AdvanceTo(SimTime now) {
  // The stage is entered with the time the erase ended, not the time of the call, which may come
  // much later.
  if (stage_ == Stage::Erase && eraseDoneAt_ && now >= *eraseDoneAt_) EnterStage(Stage::Firmware, *eraseDoneAt_);
}

std::vector<uint8_t> SimTarget::TakeAnswers(SimTime now) {
  // The erase may have ended since the last call, even if no byte has arrived to show it.
  AdvanceTo(now);
  std::vector<uint8_t> bytes;
  auto it = answers_.begin();
  // Stopping at the first answer not yet due is enough because the queue is sorted.
  for (; it != answers_.end() && it->due <= now; ++it) bytes.push_back(it->byte);
  answers_.erase(answers_.begin(), it);
  return bytes;
}

std::optional<SimTime> SimTarget::NextDue() const {
  std::optional<SimTime> due;
  if (!answers_.empty()) due = answers_.front().due;
  // The end of the erase counts as an event of its own: when a fault suppresses the erase report,
  // no queued answer marks that moment.
  if (stage_ == Stage::Erase && eraseDoneAt_ && (!due || *eraseDoneAt_ < *due)) due = eraseDoneAt_;
  return due;
}

std::vector<DownloadSummary> SimTarget::TakeFinished() {
  std::vector<DownloadSummary> out;
  // Swapping empties the list, so each summary is handed out once.
  out.swap(finished_);
  return out;
}

// ---- events from the port --------------------------------------------------------------------

void SimTarget::Receive(const uint8_t* data, size_t size, SimTime now) {
  // Testing cut_ for each byte drops the rest of a block when the cut falls in the middle of it.
  for (size_t i = 0; i < size && !cut_; ++i) {
    ++receivedTotal_;
    const SimTime at = Arrival(now);
    // Has to precede OnByte: a byte arriving at or after the end of the erase belongs to the
    // firmware stage, even if nobody has polled since.
    AdvanceTo(at);
    OnByte(data[i], at);
    // Cleared only after OnByte, because StartDownload reads it to measure the time from purge to
    // wake-up.
    firstPurgeAt_.reset();
    // Updated after OnByte, so that the handlers still see the arrival of the previous byte: the
    // pre-loader measures its end pause from it, and a download ended by a new wake-up byte takes
    // it as its last byte.
    lastByteAt_ = at;
    // The count runs over all downloads, not just the current one. With a limit of 100 the 100th
    // byte is still processed, then the pending answers are dropped.
    if (config_.cutAfterBytes && receivedTotal_ >= *config_.cutAfterBytes) {
      cut_ = true;
      answers_.clear();
      // Must come before EndDownload to reach the summary. If this very byte completed the clock
      // line, the download is already closed and the fault is only logged.
      NoteFault("line cut after " + std::to_string(receivedTotal_) + " received bytes");
      EndDownload("line cut", lastByteAt_);
    }
  }
}

void SimTarget::Purge(SimTime now) {
  Note(SimLogLevel::Detail, "the PC purged its port");
  // Of several purges without a byte in between, the first one counts.
  if (!firstPurgeAt_) firstPurgeAt_ = now;
  answers_.clear();  // the PC has thrown away what it had not read; it resets the target next
  EndDownload("purge", lastByteAt_);
}

void SimTarget::PortClosed(SimTime) {
  Note(SimLogLevel::Detail, "the PC closed its port");
  answers_.clear();  // nobody listens: they would be lost on a real line
  EndDownload("port closed", lastByteAt_);
}

void SimTarget::Shutdown(SimTime) { EndDownload("program end", lastByteAt_); }

// ---- one download ----------------------------------------------------------------------------

void SimTarget::OnByte(uint8_t byte, SimTime at) {
  // Only the boot loader's wake-up byte begins a download; in the line stages a 0x00 cannot
  // belong to a line, so it is the PC starting over (the reset is invisible on this line).
  // In the pre-loader it is data.
  const bool lineStage = stage_ != Stage::WakeUp && stage_ != Stage::PreLoader;
  if (byte == kWakeUpByte && (stage_ == Stage::WakeUp || lineStage)) {
    StartDownload(at);
    return;
  }
  // Before the first wake-up byte there is no summary. In every stage after WakeUp there is one,
  // and the handlers below use it without a test.
  if (download_) ++download_->receivedBytes;
  switch (stage_) {
    case Stage::WakeUp:
      Note(SimLogLevel::Detail, "byte " + Hex(byte) + " before the wake-up byte ignored");
      break;
    case Stage::PreLoader:
      PreLoaderByte(byte, at);
      break;
    default:
      LineStageByte(byte, at);
      break;
  }
}

// Closes a download still open, then resets everything kept per download. The totals used to
// number downloads, wake-ups, erases and clock lines run on.
void SimTarget::StartDownload(SimTime at) {
  EndDownload("wake-up byte", lastByteAt_);
  answers_.clear();  // the target was reset
  mute_ = false;
  ++downloads_;
  ++wakeUps_;
  download_ = std::make_unique<DownloadSummary>();
  download_->number = downloads_;
  download_->receivedBytes = 1;
  // Shared with the summary, so a finished summary keeps its image while the next download writes
  // to a new one.
  image_ = std::make_shared<FlashImage>();
  download_->image = image_;
  flash_ = LineStage{};
  // Points into the summary. The pointer holds only as long as download_ does, which is why
  // EndDownload resets both line stages.
  flash_.counts = &download_->flashLoader;
  firmware_ = LineStage{};
  firmware_.counts = &download_->firmware;
  if (container_) {
    download_->flashLoader.containerLines = static_cast<uint32_t>(container_->flashLoaderLines.size());
    download_->firmware.containerLines = static_cast<uint32_t>(container_->firmwareLines.size());
  }
  lineBuffer_.clear();
  strayReported_ = false;
  eraseDoneAt_.reset();
  preLoaderMismatches_ = 0;
  downloadStart_ = at;
  // The comparison keeps the interval from being negative.
  if (firstPurgeAt_ && *firstPurgeAt_ <= at)
    download_->purgeToWakeUp = std::chrono::duration_cast<std::chrono::microseconds>(at - *firstPurgeAt_);
  stage_ = Stage::WakeUp;
  Note(SimLogLevel::Info, "download " + std::to_string(downloads_) + ": wake-up byte received");

  uint8_t answer = config_.cpuId;
  SimTime due = at + kWakeUpAnswerDelay;
  // When the fault suppresses the answer, the stage stays WakeUp but the download stays open. The
  // next wake-up byte ends it and starts one with the next number.
  if (!ApplyFault(Acting(config_.wakeUpFault, wakeUps_), "wake-up byte ", at, answer, due))
    return;  // still asleep: waits for the next 0x00
  download_->wakeUpAnswer = answer;
  Answer(answer, due);
  // The pre-loader stage begins at once, not when the answer is due, and also when a fault has
  // replaced the answer byte.
  EnterStage(Stage::PreLoader, at);
}

// Sets the stage and does the work tied to entering it. AttemptLine sets Erase and Clock directly,
// since they need nothing from here.
void SimTarget::EnterStage(Stage stage, SimTime at) {
  const Stage from = stage_;
  stage_ = stage;
  switch (stage) {
    case Stage::PreLoader:
      // With a container or a configured length, the pre-loader ends by byte count. Otherwise
      // PreLoaderByte has to recognize its end by a pause.
      preLoaderCounted_ = container_ || config_.preLoaderBytes;
      preLoaderTarget_ = container_ ? container_->preLoader.size() : config_.preLoaderBytes.value_or(0);
      if (preLoaderCounted_) download_->preLoaderExpected = preLoaderTarget_;
      // A length of zero must be handled here: PreLoaderByte compares only after counting a byte
      // and would not meet zero.
      if (preLoaderCounted_ && preLoaderTarget_ == 0) EnterStage(Stage::FlashLoader, at);
      break;
    case Stage::FlashLoader:
      if (from == Stage::PreLoader) {
        Note(SimLogLevel::Info, "pre-loader: " + std::to_string(download_->preLoaderBytes) + " bytes");
        // The first mismatch has its own report, so the total is worth a note only from two on.
        if (preLoaderMismatches_ > 1)
          Note(SimLogLevel::Info, "pre-loader: " + std::to_string(preLoaderMismatches_) + " bytes differ from the container");
      }
      break;
    case Stage::Firmware:
      Note(SimLogLevel::Info, "flash erased after " + std::to_string(download_->eraseTime.count()) +
                                  " ms; waiting for the firmware");
      break;
    default:
      break;
  }
}

// Closes the open download, if there is one; a purge followed by a closed port thus yields a
// single summary. The answer queue is left alone, because the acknowledgement of the clock line is
// queued just before this call and must still go out.
void SimTarget::EndDownload(const std::string& reason, SimTime lastByte) {
  if (!download_) return;
  download_->end = reason;
  // Has to be read before the stage is set back to WakeUp below.
  download_->lastStage = stage_;
  download_->duration = std::chrono::duration_cast<std::chrono::microseconds>(
      std::max(lastByte, downloadStart_) - downloadStart_);
  if (!download_->complete)
    Note(SimLogLevel::Info, "download " + std::to_string(download_->number) + " ended in the " + StageName(stage_) +
                                " stage (" + reason + ")");
  finished_.push_back(std::move(*download_));
  download_.reset();
  // The old counts pointers led into the summary that has just been released.
  flash_ = LineStage{};
  firmware_ = LineStage{};
  stage_ = Stage::WakeUp;
  eraseDoneAt_.reset();
  lineBuffer_.clear();
  mute_ = false;
}

// ---- pre-loader ------------------------------------------------------------------------------

void SimTarget::PreLoaderByte(uint8_t byte, SimTime at) {
  // A colon can also be pre-loader data, so it starts the first line only after a long enough
  // pause. That colon is passed on as the first byte of the line.
  if (!preLoaderCounted_ && byte == ':' && at - lastByteAt_ >= kPreLoaderEndPause) {
    EnterStage(Stage::FlashLoader, at);
    LineStageByte(byte, at);
    return;
  }
  using std::chrono::microseconds;
  if (download_->preLoaderBytes == 0) {
    download_->wakeUpToPreLoader =
        std::chrono::duration_cast<microseconds>(std::max(ByteStart(at), downloadStart_) - downloadStart_);
  } else if (download_->preLoaderGaps.size() < kMaxPreLoaderGaps) {
    // At 10000 baud, bytes arriving at 5 and 8 ms give a gap of 2 ms, since the second one started
    // at 7 ms. Only the first kMaxPreLoaderGaps gaps are kept.
    download_->preLoaderGaps.push_back(std::chrono::duration_cast<microseconds>(
        std::max(ByteStart(at), lastPreLoaderByteAt_) - lastPreLoaderByteAt_));
  }
  lastPreLoaderByteAt_ = at;
  const uint64_t index = download_->preLoaderBytes++;
  // The index stays within the container's pre-loader because the stage ends as soon as its size
  // is reached.
  if (container_ && byte != container_->preLoader[index]) {
    // One wrong byte is enough to silence the target until the next reset. Later mismatches are
    // only counted, so a shifted pre-loader does not fill the report.
    if (preLoaderMismatches_++ == 0) {
      Report(Stage::PreLoader, 0, static_cast<int64_t>(download_->receivedBytes - 1),
             "pre-loader byte " + std::to_string(index) + " is " + Hex(byte) + " instead of " +
                 Hex(container_->preLoader[index]));
      mute_ = true;
    }
  }
  if (preLoaderCounted_ && download_->preLoaderBytes == preLoaderTarget_) EnterStage(Stage::FlashLoader, at);
}

// ---- lines -----------------------------------------------------------------------------------

void SimTarget::LineStageByte(uint8_t byte, SimTime at) {
  // Offsets count from the wake-up byte, which is 0. OnByte has already counted this byte, hence
  // the minus one.
  const auto offset = static_cast<int64_t>(download_->receivedBytes - 1);
  if (lineBuffer_.empty()) {
    // A colon opens a line in every line stage, an STX byte only once the firmware is complete.
    if (byte == ':' || (byte == kStx && stage_ == Stage::Clock)) {
      lineBuffer_.push_back(static_cast<char>(byte));
      lineOffset_ = offset;
      strayReported_ = false;
      return;
    }
    if (stage_ == Stage::Clock)
      ++download_->clockLineBytes;
    else
      ++(stage_ == Stage::Firmware ? firmware_ : flash_).counts->wireBytes;
    // A run of stray bytes is reported once; the flag is cleared when the next line starts.
    if (!strayReported_) {
      Report(stage_, 0, offset, "byte " + Hex(byte) + " outside a line");
      strayReported_ = true;
    }
    return;
  }
  lineBuffer_.push_back(static_cast<char>(byte));
  if (byte == '\n') {
    // Both kinds of line end at the line feed, so a clock line comes this way too.
    CompleteLine(at);
  } else if (lineBuffer_.size() > kMaxLineBytes) {
    Report(stage_, 0, lineOffset_, "no line end within " + std::to_string(kMaxLineBytes) + " bytes");
    if (stage_ == Stage::Clock)
      download_->clockLineBytes += lineBuffer_.size();
    else
      (stage_ == Stage::Firmware ? firmware_ : flash_).counts->wireBytes += lineBuffer_.size();
    lineBuffer_.clear();
    strayReported_ = true;  // the rest of that line is not reported byte by byte
  }
}

void SimTarget::CompleteLine(SimTime at) {
  std::string raw;
  // Emptied before the line is handled, so the next byte starts afresh whatever becomes of this
  // one.
  raw.swap(lineBuffer_);
  // The buffer holds at least the start character and the line feed, so raw[0] below exists.
  const bool endsInCrLf = raw.size() >= 2 && raw[raw.size() - 2] == '\r';
  if (static_cast<uint8_t>(raw[0]) == kStx) {
    download_->clockLineBytes += raw.size();
    ClockLine(raw, at);
    return;
  }
  // For ":00000001FF" with CR LF the text has 11 characters while 13 wire bytes are counted.
  RecordLine(raw.substr(0, raw.size() - (endsInCrLf ? 2 : 1)), endsInCrLf, raw.size(), at);
}

// Decides what a complete line is before anything is taken: noise during the erase, a new attempt
// at a refused line, a repeat of the line last taken, a line after the end of the firmware, or a
// new line. The order matters, since one text can fit several of these.
void SimTarget::RecordLine(const std::string& text, bool endsInCrLf, uint64_t wireBytes, SimTime at) {
  // During the erase a line still belongs to the flash loader, and in the clock stage to the
  // firmware, so that repeats of the end-of-file line are compared with the right state.
  const Stage lineStage =
      (stage_ == Stage::FlashLoader || stage_ == Stage::Erase) ? Stage::FlashLoader : Stage::Firmware;
  LineStage& state = lineStage == Stage::FlashLoader ? flash_ : firmware_;
  state.counts->wireBytes += wireBytes;

  if (stage_ == Stage::Erase) {
    // Busy erasing: the flash loader hears nothing. A repeated end-of-file line is the PC
    // having missed its acknowledgement; anything else came too early.
    if (text == state.lastTaken) {
      ++state.counts->repeats;
      ++state.attemptsOfLast;
      Note(SimLogLevel::Detail, "end-of-file line repeated during the erase; not answered");
    } else {
      Report(Stage::Erase, 0, lineOffset_, "line sent before the erase was reported: '" + Printable(text) + "'");
    }
    return;
  }

  // The comparison leaves out the line end: a line refused for its missing CR and sent again with
  // CR LF is attempt 2 of the same line.
  if (!state.refused.empty() && text == state.refused) {
    ++state.counts->repeats;
    AttemptLine(lineStage, state, text, endsInCrLf, ++state.refusedAttempts, at);
    return;
  }

  // The PC repeats a line when it missed the acknowledgement. A container may hold the same
  // line twice in a row, too: then the line is new if the last one was answered at once.
  const std::vector<std::string>* expected =
      container_ ? (lineStage == Stage::FlashLoader ? &container_->flashLoaderLines : &container_->firmwareLines)
                 : nullptr;
  const bool nextInContainer = expected && state.taken < expected->size() && (*expected)[state.taken] == text;
  if (state.taken > 0 && text == state.lastTaken && !(nextInContainer && state.lastAnsweredPlainly)) {
    ++state.counts->repeats;
    const uint32_t attempt = ++state.attemptsOfLast;
    if (!endsInCrLf) Report(lineStage, state.taken, lineOffset_, "line ends in LF without CR");
    // Taken already: answered again as the line was, nothing written twice.
    uint8_t ack = lineStage == Stage::FlashLoader ? kFlashLineAck : kFirmwareLineAck;
    SimTime due = at;
    // Faults are looked up by attempt, so one that acts only on the first attempt leaves this
    // repeat a normal answer.
    const FaultAnswer* fault = LineFaultFor(lineStage, state.taken, attempt);
    if (!ApplyFault(fault, Where(lineStage, state.taken) + ", attempt " + std::to_string(attempt) + ": ", at, ack, due))
      return;
    Note(SimLogLevel::Detail, Where(lineStage, state.taken) + " repeated (attempt " + std::to_string(attempt) + ")");
    Answer(ack, due);
    if (fault && fault->kind == FaultAnswer::Kind::Twice) Answer(ack, due + fault->delay);
    return;
  }

  // A repeated end-of-file line has been answered above, so whatever gets here is a record line
  // too many.
  if (stage_ == Stage::Clock) {
    Report(Stage::Firmware, state.taken + 1, lineOffset_,
           "record line after the end-of-file record: '" + Printable(text) + "'");
    Answer(kNak, at);
    return;
  }

  if (!state.refused.empty()) {
    // A boot loader that takes lines in any order does not notice; the summary shows it.
    if (!config_.anyOrder)
      Report(lineStage, state.taken + 1, lineOffset_,
             "the PC went on to another line without this one being acknowledged: '" + Printable(text) + "'");
    state.refused.clear();
  }
  AttemptLine(lineStage, state, text, endsInCrLf, 1, at);
}

// Checks one attempt at the next line and either takes it or remembers it as refused. An empty
// problem means the line is acceptable. Only then are faults applied, so an injected answer cannot
// hide a real violation.
void SimTarget::AttemptLine(Stage stage, LineStage& state, const std::string& text, bool endsInCrLf,
                            uint32_t attempt, SimTime at) {
  const uint32_t number = state.taken + 1;
  Record record;
  std::string problem;
  // Zero-based position in the container, or -1 for a line without one.
  int64_t index = container_ ? static_cast<int64_t>(number) - 1 : -1;
  if (!endsInCrLf) {
    problem = "line ends in LF without CR";
  } else if (container_ && config_.anyOrder) {
    // The line it expects next if that is the one, else the first one of that text not taken.
    const auto& expected = stage == Stage::FlashLoader ? container_->flashLoaderLines : container_->firmwareLines;
    const auto& taken = state.counts->takenIndex;
    const auto isTaken = [&taken](int64_t i) { return std::find(taken.begin(), taken.end(), i) != taken.end(); };
    index = -1;
    if (number <= expected.size() && expected[number - 1] == text && !isTaken(static_cast<int64_t>(number) - 1)) {
      index = static_cast<int64_t>(number) - 1;
    } else {
      for (size_t i = 0; i < expected.size() && index < 0; ++i)
        if (expected[i] == text && !isTaken(static_cast<int64_t>(i))) index = static_cast<int64_t>(i);
    }
    problem = CheckRecord(text, /*containerLine=*/index >= 0, record);
  } else if (container_) {
    const auto& expected = stage == Stage::FlashLoader ? container_->flashLoaderLines : container_->firmwareLines;
    if (number > expected.size())
      problem = "the container has only " + std::to_string(expected.size()) + " lines here; received '" +
                Printable(text) + "'";
    else if (text != expected[number - 1])
      problem = "'" + Printable(text) + "' instead of '" + Printable(expected[number - 1]) + "'";
    else
      problem = CheckRecord(text, /*containerLine=*/true, record);
  } else {
    problem = CheckRecord(text, /*containerLine=*/false, record);
  }

  if (!problem.empty()) {
    // A line the target cannot take is refused; the PC is expected to send it again.
    if (attempt == 1 || !state.refusedWasViolation) Report(stage, number, lineOffset_, problem);
    state.refused = text;
    state.refusedAttempts = attempt;
    // Keeps further attempts with the same bad line from being reported again. After a refusal
    // caused only by a fault, a violation would still be reported.
    state.refusedWasViolation = true;
    Answer(kNak, at);
    return;
  }

  const FaultAnswer* fault = LineFaultFor(stage, number, attempt);
  uint8_t ack = stage == Stage::FlashLoader ? kFlashLineAck : kFirmwareLineAck;
  SimTime due = at;
  const bool answered =
      ApplyFault(fault, Where(stage, number) + ", attempt " + std::to_string(attempt) + ": ", at, ack, due);
  // A lost answer means that the target has the line and only the PC does not know. With no answer
  // at all, or a byte that is no acknowledgement, the line is not kept.
  const bool answerLost = fault && fault->kind == FaultAnswer::Kind::Lost;
  if (!answerLost && (!answered || !IsAck(stage, ack))) {
    // The target behaves as if the line had not arrived whole: it keeps nothing of it and
    // takes the PC's next attempt as the same line.
    if (answered) Answer(ack, due);
    state.refused = text;
    state.refusedAttempts = attempt;
    state.refusedWasViolation = false;
    return;
  }

  TakeLine(stage, state, text, record, attempt, index);
  // RecordLine needs this to tell a repeated line from an equal one that follows it.
  state.lastAnsweredPlainly = !fault;
  char when[32];
  std::snprintf(when, sizeof when, "+%.3f s ", SecondsSinceStart(at));
  Note(SimLogLevel::Detail, when + Where(stage, number) + " '" + Printable(text) + "' -> " +
                                (answered ? Hex(ack) : std::string("(answer lost)")));
  if (answered) Answer(ack, due);
  if (answered && fault && fault->kind == FaultAnswer::Kind::Twice) Answer(ack, due + fault->delay);
  // Stray bytes go with taking the line: they come even if its answer was lost, but not again when
  // the line is repeated.
  SendStray(stage, number, due);

  if (record.type != kRecordEndOfFile) return;
  if (stage == Stage::Firmware) {
    Note(SimLogLevel::Info, "firmware: " + std::to_string(state.taken) + " lines; waiting for the clock line");
    stage_ = Stage::Clock;
    return;
  }
  // The flash loader erases the flash once its last line is acknowledged.
  ++erases_;
  // The erase time runs from the moment the acknowledgement is due, not from the arrival of the
  // line.
  SimTime done = due + config_.eraseTime;
  uint8_t reportByte = kEraseDone;
  // Stays empty when a fault suppresses the report; the erase then still ends at its time, only
  // silently.
  std::optional<uint8_t> report;
  // A late erase report comes that long after the acknowledgement, in place of the erase time.
  if (ApplyFault(Acting(config_.eraseFault, erases_), "erase ", due, reportByte, done)) report = reportByte;
  download_->eraseAnswer = report;
  download_->eraseStarted = true;
  // Taken after the fault has acted: with the acknowledgement due at 100 ms and a report late by
  // 5000 ms, done is 5100 ms and the summary shows 5000 ms.
  download_->eraseTime = std::chrono::duration_cast<std::chrono::milliseconds>(done - due);
  eraseDoneAt_ = done;
  if (report) Answer(*report, done);
  Note(SimLogLevel::Info, "flash loader: " + std::to_string(state.taken) + " lines; erasing the flash for " +
                              std::to_string(download_->eraseTime.count()) + " ms");
  stage_ = Stage::Erase;
}

void SimTarget::SendStray(Stage stage, uint32_t line, SimTime after) {
  for (const StrayByte& stray : config_.strayBytes) {
    if (stray.stage != stage || stray.line != line) continue;
    NoteFault("stray byte " + Hex(stray.byte) + " " + std::to_string(stray.delay.count()) + " ms after " +
              Where(stage, line));
    // Counted from the due time of the line's answer. The byte passes through Answer, so a muted
    // target sends no stray bytes either.
    Answer(stray.byte, after + stray.delay);
  }
}

// Commits an accepted line. All progress of a stage is made here, so a refused line leaves neither
// count nor data behind.
void SimTarget::TakeLine(Stage stage, LineStage& state, const std::string& text, const Record& record,
                         uint32_t attempt, int64_t index) {
  if (container_) state.counts->takenIndex.push_back(index);
  ++state.taken;
  state.lastTaken = text;
  state.attemptsOfLast = attempt;
  state.refused.clear();
  state.refusedAttempts = 0;
  state.counts->lines = state.taken;
  switch (record.type) {
    case kRecordData:
      // Data of both stages is counted, but only firmware data goes into the flash image.
      state.counts->dataBytes += record.data.size();
      if (stage == Stage::Firmware && !record.data.empty())
        download_->overwrittenBytes += image_->Write(state.base + record.offset, record.data.data(), record.data.size());
      break;
    case kRecordSegmentBase:
      // Data bytes 12 34 give 0x1234 shifted by 4, so base 0x12340. CheckRecord has made sure that
      // there are two bytes.
      state.base = ((uint32_t{record.data[0]} << 8) | record.data[1]) << 4;
      break;
    case kRecordLinearBase:
      // Data bytes 08 00 give base 0x08000000. The base holds for the data lines that follow,
      // until another base record replaces it.
      state.base = ((uint32_t{record.data[0]} << 8) | record.data[1]) << 16;
      break;
    default:
      break;
  }
}

// Returns the problem as text, or an empty string if the record is fine; only then is record
// filled in.
std::string SimTarget::CheckRecord(const std::string& text, bool containerLine, Record& record) const {
  TIntelHexQuelt decoder(true);
  decoder.Start();
  uint8_t type = TIntelHexQuelt::kNoRecord;
  try {
    type = decoder.ParseLine(text);
  } catch (const E_IntelHexQuelt& e) {
    return std::string(e.what()) + " in '" + Printable(text) + "'";
  } catch (const std::exception&) {
    return "not a record: '" + Printable(text) + "'";
  }
  if (type != kRecordData && type != kRecordEndOfFile && type != kRecordSegmentBase && type != kRecordLinearBase)
    return "record type " + Hex(type) + ", which the PC never sends: '" + Printable(text) + "'";
  // TakeLine reads two data bytes of such a record without testing, so other lengths must be
  // turned away here.
  if ((type == kRecordSegmentBase || type == kRecordLinearBase) && decoder.bSize != 2)
    return "extended address record with " + std::to_string(decoder.bSize) + " data bytes instead of 2";
  // A record line holds nothing behind its checksum. The PC sends a container line whole,
  // though, so a line that matches the container is not held against the PC.
  const size_t recordLength = 11 + 2 * size_t{decoder.bSize};
  if (!containerLine && text.size() > recordLength)
    return std::to_string(text.size() - recordLength) + " characters behind the checksum in '" + Printable(text) + "'";
  record.type = type;
  // Characters 3 to 6 are the offset, high digit first: "0100" gives 0x0100.
  record.offset = static_cast<uint16_t>((HexDigitValue(text[3]) << 12) | (HexDigitValue(text[4]) << 8) |
                                        (HexDigitValue(text[5]) << 4) | HexDigitValue(text[6]));
  if (decoder.bSize) record.data.assign(decoder.pData(), decoder.pData() + decoder.bSize);
  return {};
}

// Returns a pointer to the argument itself, so the fault passed in must outlive its use; the
// callers pass members of config_.
const FaultAnswer* SimTarget::Acting(const FaultAnswer& fault, uint32_t occasion) {
  return fault.ActsOn(occasion) ? &fault : nullptr;
}

// Changes answer and due as the fault demands and returns whether an answer is to be sent. Without
// a fault both keep the values the caller has set.
bool SimTarget::ApplyFault(const FaultAnswer* fault, const std::string& occasion, SimTime requestAt,
                           uint8_t& answer, SimTime& due) {
  if (!fault) return true;
  NoteFault(occasion + fault->Describe());
  switch (fault->kind) {
    case FaultAnswer::Kind::None:
    // Both mean that nothing is sent. The caller has to look at the kind to know whether the line
    // was taken.
    case FaultAnswer::Kind::Lost: return false;
    case FaultAnswer::Kind::Byte: answer = fault->byte; break;
    case FaultAnswer::Kind::Late:
      // Replaces the due time instead of adding to it: the delay counts from the request, and the
      // usual waiting time is dropped.
      due = requestAt + fault->delay;
      if (fault->lateByte) answer = fault->byte;
      break;
    // The second byte is not queued here; the callers that support it do so after the first.
    case FaultAnswer::Kind::Twice:
    case FaultAnswer::Kind::Normal: break;
  }
  return true;
}

// The first matching entry in the configured order wins.
const FaultAnswer* SimTarget::LineFaultFor(Stage stage, uint32_t line, uint32_t attempt) const {
  for (const LineFault& fault : config_.lineFaults)
    if (fault.stage == stage && fault.line == line && fault.answer.ActsOn(attempt)) return &fault.answer;
  return nullptr;
}

// Also applied to bytes put in by a fault: if such a byte is itself an acknowledgement, the line
// counts as taken.
bool SimTarget::IsAck(Stage stage, uint8_t byte) const {
  if (stage == Stage::FlashLoader) return byte == kFlashLineAck || byte == kFlashLineAckAlt;
  return byte == kFirmwareLineAck;
}

// ---- clock -----------------------------------------------------------------------------------

void SimTarget::ClockLine(const std::string& line, SimTime at) {
  // Counts all clock lines, refused ones included, and serves as the occasion number for the clock
  // fault.
  ++clockLines_;
  const ClockLineCheck check = CheckClockLine(line);
  if (!check.problems.empty()) {
    for (const std::string& problem : check.problems) Report(Stage::Clock, 0, lineOffset_, problem);
    download_->clockAnswer = kNak;
    Answer(kNak, at);
  } else {
    // Recorded before the fault is applied, so the summary has the clock value even if the PC gets
    // no answer.
    download_->clock = check.value;
    uint8_t answerByte = kClockAck;
    SimTime due = at;
    std::optional<uint8_t> answer;
    if (ApplyFault(Acting(config_.clockFault, clockLines_), "clock line ", at, answerByte, due)) answer = answerByte;
    download_->clockAnswer = answer;
    if (answer) Answer(*answer, due);
    if (answer && config_.clockFault.kind == FaultAnswer::Kind::Twice && Acting(config_.clockFault, clockLines_))
      Answer(*answer, due + config_.clockFault.delay);
    Note(SimLogLevel::Info, "clock set to " + check.value->Text());
  }
  // Complete means that a clock line arrived, not that it was accepted. It has to be set before
  // EndDownload, which moves the summary away and logs an early end if it is not set.
  download_->complete = true;
  // Passes its own time because lastByteAt_ still holds the byte before the final line feed.
  EndDownload("clock line", at);
}

// ---- reporting -------------------------------------------------------------------------------

std::string SimTarget::Where(Stage stage, uint32_t line) const {
  std::string where = StageName(stage);
  if (line > 0) where += " line " + std::to_string(line);
  return where;
}

double SimTarget::SecondsSinceStart(SimTime at) const {
  return std::chrono::duration<double>(at - downloadStart_).count();
}

// Records something the PC did wrong, in the summary and in the log. A negative offset is left out
// of the message.
void SimTarget::Report(Stage stage, uint32_t line, int64_t offset, const std::string& text) {
  std::string message = "download " + std::to_string(download_ ? download_->number : downloads_) + ", " + Where(stage, line);
  if (offset >= 0) message += ", byte offset " + std::to_string(offset);
  message += ": " + text;
  if (download_) download_->violations.push_back(Violation{stage, line, offset, text});
  Note(SimLogLevel::Violation, message);
}

// Kept apart from the violations, so that disturbances caused by the simulation are not counted
// against the PC.
void SimTarget::NoteFault(const std::string& text) {
  if (download_) download_->faults.push_back(text);
  Note(SimLogLevel::Info, "injected fault: " + text);
}

void SimTarget::Note(SimLogLevel level, const std::string& text) const {
  // The log receiver is optional; without one the notes are dropped.
  if (log_) log_(level, text);
}
