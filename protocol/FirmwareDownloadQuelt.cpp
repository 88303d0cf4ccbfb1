#include "protocol/FirmwareDownloadQuelt.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <optional>
#include <thread>

#include "container/ContainerScan.h"
#include "hex/IntelHexFormat.h"
#include "hex/IntelHexQuelt.h"
#include "platform/calendar.h"
#include "platform/clock.h"
#include "platform/notice.h"
#include "protocol/PauseScale.h"
#include "serial/Delay.h"
#include "settings/Convert.h"
#include "texts/MeldungBox.h"
#include "texts/Texts.h"

namespace {

// Times of the protocol, in milliseconds. Each is a minimum: a wait never ends earlier.
constexpr uint32_t kCpuIdAnswerMs = 50;        // byte 0x00 off the line -> identification read once
constexpr uint32_t kPreLoaderByteGapMs = 2;    // after every pre-loader byte
constexpr uint32_t kPreLoaderRecordGapMs = 50; // after every pre-loader record and its end
constexpr uint32_t kStagePauseMs = 500;        // before the flash-loader and firmware stages
constexpr uint32_t kAckTimeoutMs = 100;        // per line attempt and for the clock line
constexpr uint32_t kRetryPauseMs = 2500;       // after a failed line attempt (program build)
constexpr uint32_t kEraseTimeoutMs = 15000;
constexpr uint32_t kEraseTimeoutLibraryMs = 20000;
constexpr uint32_t kFinalHoldMs = 1000;        // end of Execute
constexpr int kLineAttempts = 5;               // program build; the library build makes one
constexpr int32_t kLongestRtsPhaseMs = 60000;  // a longer setting is cut to this
constexpr uint32_t kResetLeadInMs = 100;       // DTR and RTS high and steady before the RTS phases
// How long after an attempt's answer window its answer is still awaited before the stage sends
// another line; then it is taken as lost. Long: an answer seconds late means a target in
// trouble, and only an answer later than this can be counted for the wrong line. It is
// paid for only when an answer does not come.
constexpr uint32_t kOwedAnswerWaitMs = 6000;
// The reset does not wait on the abort flag longer than this at a time.
constexpr std::chrono::milliseconds kAbortLookInterval{50};

// The reset's DTR half period is 2000 / dwDtrFrequenz ms.
constexpr int64_t kDtrHalfPeriodNsTimesFrequenz = 2000LL * 1000 * 1000;

constexpr uint8_t kWakeUp = 0x00;
constexpr uint8_t kAckFlashLoaderLine = 0x06;
constexpr uint8_t kAckFlashLoaderLineAlt = 0x07;
constexpr uint8_t kAckFirmwareLine = 0x02;
constexpr uint8_t kAckFlashErased = 0x02;
constexpr uint8_t kAckFlashErasedAlt = 0xF8;  // program build only
constexpr uint8_t kAckClock = 0x06;
constexpr uint8_t kStx = 0x02;

const char kFnConstructor[] = "TFirmwareDownloadQuelt::TFirmwareDownloadQuelt";
const char kFnDestructor[] = "TFirmwareDownloadQuelt::~TFirmwareDownloadQuelt";
const char kFnExecute[] = "TFirmwareDownloadQuelt::Execute";
const char kFnMakeReset[] = "TFirmwareDownloadQuelt::MakeReset";
const char kFnCheckCpuId[] = "TFirmwareDownloadQuelt::CheckCPU_ID";
const char kFnPreLoader[] = "TFirmwareDownloadQuelt::LoadPreLoader";
const char kFnFlashLoader[] = "TFirmwareDownloadQuelt::LoadFlashLoader";
const char kFnFirmware[] = "TFirmwareDownloadQuelt::LoadFirmware";
const char kFnUhrzeit[] = "TFirmwareDownloadQuelt::LoadUhrzeit";

// The steps as the failure reasons name them.
const char kStageReset[] = "Reset";
const char kStageCpuId[] = "CPU-ID";
const char kStagePreLoader[] = "Pre-Loader";
const char kStageFlashLoader[] = "Flash-Loader";
const char kStageFirmware[] = "Firmware";
const char kStageUhrzeit[] = "Uhrzeit";

const char kAskPort[] = "ist die Schnittstelle noch angeschlossen?";
const char kAskDevice[] = "ist das Gerät angeschlossen und eingeschaltet?";
const char kAskStillOn[] = "ist das Gerät noch angeschlossen und eingeschaltet?";
const char kAskContainer[] = "passt die fwc-Datei zu diesem Gerät?";
const char kAskWhole[] = "ist die fwc-Datei vollständig?";
const char kAskRebuild[] = "bitte die fwc-Datei neu erzeugen.";
const char kClockOnly[] = "die Firmware ist übertragen, nur die Uhr des Geräts ist nicht gestellt.";

const char kEntry[] = "--> Entry";
const char kExit[] = "<-- Exit";

__attribute__((format(printf, 1, 2))) std::string Format(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string s(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(&s[0], s.size(), fmt, ap);
  va_end(ap);
  s.resize(static_cast<size_t>(n));
  return s;
}

// Only these record types go to the target; the flash loader knows no others.
bool IsSentRecord(uint8_t bType) {
  return bType == kRecordData || bType == kRecordEndOfFile || bType == kRecordSegmentBase ||
         bType == kRecordLinearBase;
}

void Pause(uint32_t dwMs) { TDelay().Wait(dwMs); }

// The end of a span that must last at least `dwMs`: counted on the steady clock itself, since
// an end taken from the millisecond counter loses the fraction it cuts off and comes up to
// 1 ms early.
std::chrono::steady_clock::time_point AtLeastFromNow(int64_t dwMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMs);
}

// The bytes that were thrown away before a send, for the trace: "0x02 0x06", long runs cut.
std::string DiscardedText(const std::string& bytes) {
  constexpr size_t kShown = 16;
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i)
    text += Format(i == 0 ? "0x%02X" : " 0x%02X", static_cast<unsigned char>(bytes[i]));
  if (bytes.size() > kShown) text += " ... (" + std::to_string(bytes.size()) + " Byte)";
  return text;
}

// Sleeps until `end`, looking at the abort flag at least every kAbortLookInterval so that a
// long reset phase or a slow DTR wave gives way to Ctrl-C at once; false when it was set.
bool SleepUnlessAborted(std::chrono::steady_clock::time_point end, const std::atomic<bool>& fAbbruch) {
  for (;;) {
    if (fAbbruch) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    WaitUntil(std::min(end, now + kAbortLookInterval));
  }
}

}  // namespace

// Paces the reset's DTR square wave: each half period is counted from the edge that really
// happened, so that a wake-up delayed by the machine's load makes that half period longer but
// never makes a later one shorter to catch up; the wave never toggles faster than set.
class TFirmwareDownloadQuelt::DtrPacer {
 public:
  DtrPacer(std::chrono::nanoseconds half, const std::atomic<bool>& fAbbruch)
      : half_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(half)), fAbbruch_(fAbbruch) {}

  // Called right after an edge; false when the abort flag was found set.
  bool WaitHalfPeriod() { return SleepUnlessAborted(std::chrono::steady_clock::now() + half_, fAbbruch_); }

 private:
  std::chrono::steady_clock::duration half_;
  const std::atomic<bool>& fAbbruch_;
};

// The trace texts are formatted only when they will be written: the library build writes
// none, and with the log off the firmware stage would format thousands for nothing.
#define ENGINE_TRACE(function, text)                                \
  do {                                                              \
    if (Tracing()) VANTREL_TRACE(pDownloadData->pErrorLog, (function), (text)); \
  } while (0)

// What tells the flash-loader stage from the firmware stage in the line transfer.
struct TFirmwareDownloadQuelt::LineStage {
  const char* sFunction;
  const char* sStage;
  const char* sExpected;  // the accepted acknowledgements, as a failure reason names them
  uint8_t bAccept[2];
  int nAccept;
  const char* sWrongFormat;  // trace for a wrong acknowledgement, with the byte
  const char* sErrorIntro;   // between "ERROR! " and the name of the result code
  std::atomic<uint32_t>& dwStart;
  std::atomic<uint32_t>& dwZeilen;
  std::atomic<uint32_t>& dwProzent;
  bool fEraseFollows;  // the stage's end-of-file line is followed by the erase report

  bool Accepts(uint8_t b) const {
    for (int i = 0; i < nAccept; ++i)
      if (bAccept[i] == b) return true;
    return false;
  }
};

// One stage's reading of its section: the lines, a decoder of its own, the line counter. The
// lines come from the container as the worker's scan checked it (the held copy), and the file
// is compared with that copy at the stage's start, before each block of lines and at the
// stage's end (Finish), so that a change on disk fails the run. Without a held copy (a caller
// that scanned on its own and closed the reader) the reader is opened here, moved to the
// section and closed at the end. Whatever way the stage ends, the decoder is reset.
class TFirmwareDownloadQuelt::SectionPass {
 public:
  SectionPass(TFirmwareDownloadQuelt& engine, const char* sStage, const TDownloadData& d, uint32_t dwStart,
              uint32_t dwZeilen, std::atomic<uint32_t>& dwProzent)
      : engine_(engine), sStage_(sStage), held_(d.pHeldContainer), reader_(d.pDateiRead.get()), decoder_(true),
        dwZeilen_(dwZeilen), dwProzent_(dwProzent) {
    if (held_) {
      // A section the scan did not find is refused by its count, as without a held copy.
      if (held_->Find(static_cast<int32_t>(dwStart)) || dwZeilen_ != 0)
        Guarded(0, [&] { lines_.emplace(held_, static_cast<int32_t>(dwStart)); });
    } else {
      if (!reader_) throw std::logic_error("no container reader");
      Guarded(0, [&] {
        reader_->Open();
        reader_->SetPosition(static_cast<int32_t>(dwStart));
      });
    }
    decoder_.Start();
  }
  ~SectionPass() { End(); }
  SectionPass(const SectionPass&) = delete;
  SectionPass& operator=(const SectionPass&) = delete;

  std::string ReadLine() {
    if (held_ && !lines_) Count();  // no such section: refused by its count
    std::string line;
    Guarded(dwCounter_ + 1, [&] { line = lines_ ? lines_->ReadLine() : reader_->ReadLine(); });
    return line;
  }

  // After the stage's last line: the whole file as checked once more, so that a change made
  // while the stage ran fails the run before the next step.
  void Finish() {
    if (held_) Guarded(dwCounter_, [&] { held_->CheckAll(); });
  }

  // Counts the line and shows how far the section has got; the window picks the value up
  // at its next refresh.
  void Count() {
    ++dwCounter_;
    // The scan found no such section: nothing of this stage may be sent.
    if (dwZeilen_ == 0)
      engine_.Fail(sStage_, 0, "", E_Error, std::string("die fwc-Datei enthält keine ") + sStage_ + "-Daten",
                   kAskWhole);
    // The scan counted the end marker as the section's last line: reaching it means that the
    // section has no end-of-file record, and whatever follows belongs to another section.
    if (dwCounter_ >= dwZeilen_)
      engine_.Fail(sStage_, dwCounter_, "", E_Error, "der Abschnitt endet ohne End-of-File-Satz", kAskRebuild);
    dwProzent_ = static_cast<uint32_t>(static_cast<double>(dwCounter_) * 100.0 /
                                       static_cast<double>(dwZeilen_));
  }

  uint8_t Parse(const std::string& line) {
    try {
      return decoder_.ParseLine(line);
    } catch (const std::exception& e) {
      engine_.NoteContainerFailure(sStage_, dwCounter_, e);
      throw;
    }
  }
  uint32_t Line() const { return dwCounter_; }  // within the section, from 1
  const TIntelHexQuelt& Decoder() const { return decoder_; }

  void End() {
    decoder_.Reset();
    if (!held_ && reader_) reader_->Close();
  }

 private:
  // A failure of the reader is noted as the stage's reason; a container that is no longer the
  // one scanned ends the stage with its message, before anything more of it is sent.
  template <typename Step>
  void Guarded(uint32_t dwLine, Step step) {
    try {
      step();
    } catch (const std::exception& e) {
      const auto* read = dynamic_cast<const E_DateiRead*>(&e);
      if (read && read->nCode == kReadFileChanged)
        engine_.ShowError(Text(TextId::HexFileChanged));
      if (!held_ && reader_) reader_->Close();
      engine_.NoteContainerFailure(sStage_, dwLine, e);
      throw;
    }
  }

  TFirmwareDownloadQuelt& engine_;
  const char* sStage_;
  std::shared_ptr<const HeldContainer> held_;
  std::optional<HeldLines> lines_;
  TDateiRead* reader_;
  TIntelHexQuelt decoder_;
  uint32_t dwZeilen_;
  uint32_t dwCounter_ = 0;
  std::atomic<uint32_t>& dwProzent_;
};

TFirmwareDownloadQuelt::TFirmwareDownloadQuelt(TDownloadData* p) : pDownloadData(p) {
  ENGINE_TRACE(kFnConstructor, kEntry);
  ENGINE_TRACE(kFnConstructor, kExit);
}

TFirmwareDownloadQuelt::~TFirmwareDownloadQuelt() {
  ENGINE_TRACE(kFnDestructor, kEntry);
  ENGINE_TRACE(kFnDestructor, kExit);
}

bool TFirmwareDownloadQuelt::Tracing() const {
  return !pDownloadData->IsLibrary() && pDownloadData->pErrorLog->IsOn();
}

FailureReason TFirmwareDownloadQuelt::Reason(const char* sStage, uint32_t dwLine,
                                             const std::string& sReceived, int32_t nCode,
                                             const std::string& sWhat, const std::string& sNextStep) {
  FailureReason r;
  r.sStage = sStage;
  r.dwLine = dwLine;
  r.sReceived = sReceived;
  r.nCode = nCode;
  r.sText = sStage;
  if (dwLine != 0) r.sText += ", Zeile " + std::to_string(dwLine);
  r.sText += ": " + sWhat + " (" + ErrorName(nCode) + ")";
  r.sText += sNextStep.empty() ? std::string(".") : " — " + sNextStep;
  return r;
}

void TFirmwareDownloadQuelt::NoteFailure(const char* sStage, uint32_t dwLine,
                                         const std::string& sReceived, int32_t nCode,
                                         const std::string& sWhat, const std::string& sNextStep) {
  pDownloadData->Fehlergrund.Set(Reason(sStage, dwLine, sReceived, nCode, sWhat, sNextStep));
}

void TFirmwareDownloadQuelt::Fail(const char* sStage, uint32_t dwLine, const std::string& sReceived,
                                  int32_t nCode, const std::string& sWhat, const std::string& sNextStep) {
  NoteFailure(sStage, dwLine, sReceived, nCode, sWhat, sNextStep);
  throw E_FirmwareDownloadQuelt(nCode);
}

void TFirmwareDownloadQuelt::ShowError(const std::string& sText) {
  TMeldungBox(pDownloadData->hWnd).ShowError(sText, Text(TextId::ErrorCaption));
}

FailureReason TFirmwareDownloadQuelt::ContainerReason(const char* sStage, uint32_t dwLine,
                                                      const std::exception& e) {
  if (const auto* read = dynamic_cast<const E_DateiRead*>(&e)) {
    if (read->nCode == kReadNoFurtherLine)
      return Reason(sStage, dwLine, "", E_Error, "die fwc-Datei endet vorzeitig", kAskWhole);
    if (read->nCode == kReadFileChanged)
      return Reason(sStage, dwLine, "", E_Error, "die fwc-Datei wurde nach der Prüfung geändert",
                    "den Download mit der neuen Datei noch einmal starten");
    return Reason(sStage, dwLine, "", E_Error, "die fwc-Datei lässt sich nicht lesen",
                  "ist sie noch vorhanden und lesbar?");
  }
  if (const auto* hex = dynamic_cast<const E_IntelHexQuelt*>(&e))
    return Reason(sStage, dwLine, "", E_Error,
                  std::string("kein gültiger HEX-Satz, ") + IntelHexFailureGerman(hex->nCode), kAskRebuild);
  if (dynamic_cast<const E_IntelHexEmptyLine*>(&e))
    return Reason(sStage, dwLine, "", E_Error, "leere Zeile statt eines HEX-Satzes", kAskRebuild);
  if (const auto* defect = dynamic_cast<const E_ContainerDefect*>(&e))
    return Reason(sStage, dwLine, "", E_Error, defect->sGrund, defect->sWeiter);
  return Reason(sStage, dwLine, "", E_Error, std::string("Fehler beim Lesen: ") + e.what(), "");
}

void TFirmwareDownloadQuelt::NoteContainerFailure(const char* sStage, uint32_t dwLine,
                                                  const std::exception& e) {
  pDownloadData->Fehlergrund.Set(ContainerReason(sStage, dwLine, e));
}

// Why a line was given up, from its last attempt.
void TFirmwareDownloadQuelt::NoteLineFailure(const LineStage& stage, uint32_t dwLine, int32_t nCode) {
  const bool fLibrary = pDownloadData->IsLibrary();
  const std::string sLast =
      fLibrary ? std::string() : Format("beim %d. und letzten Versuch ", kLineAttempts);
  switch (nCode) {
    case E_Timeout:
      NoteFailure(stage.sStage, dwLine, "", nCode, sLast + "keine Quittung erhalten", kAskStillOn);
      break;
    case E_Quittung:
      NoteFailure(stage.sStage, dwLine, sLastAnswer, nCode,
                  sLast + sLastAnswer + " statt " + stage.sExpected + " erhalten", kAskContainer);
      break;
    default:
      NoteFailure(stage.sStage, dwLine, "", nCode,
                  fLibrary ? std::string("die Zeile ließ sich nicht senden")
                           : sLast + "ließ sich die Zeile nicht senden",
                  kAskPort);
      break;
  }
}

void TFirmwareDownloadQuelt::Execute() {
  TComDrv& com = *pDownloadData->pComDrv;
  ENGINE_TRACE(kFnExecute, kEntry);
  com.Purge();
  SetPhase(DownloadPhase::Reset);
  MakeReset();
  com.Purge();  // whatever the target said while it was reset
  SetPhase(DownloadPhase::Identification);
  CheckCPU_ID();
  SetProgress(pDownloadData->dwProzentPreLoader, 0);
  SetProgress(pDownloadData->dwProzentFlashLoader, 0);
  SetProgress(pDownloadData->dwProzentFirmware, 0);
  SetPhase(DownloadPhase::PreLoader);
  LoadPreLoader();
  SetPhase(DownloadPhase::FlashLoader);
  LoadFlashLoader();  // and the erase, which it reports as a phase of its own
  SetPhase(DownloadPhase::Firmware);
  LoadFirmware();
  SetPhase(DownloadPhase::Clock);
  LoadUhrzeit();
  Pause(ProtocolPause(kFinalHoldMs));
  ENGINE_TRACE(kFnExecute, kExit);
}

// The front ends read the step at their next tick; nothing waits for them.
void TFirmwareDownloadQuelt::SetPhase(DownloadPhase phase) {
  pDownloadData->ePhase = phase;
  pDownloadData->fUpdate = true;
}

void TFirmwareDownloadQuelt::SetProgress(std::atomic<uint32_t>& dwProzent, uint32_t dwValue) {
  dwProzent = dwValue;
  pDownloadData->fUpdate = true;
  if (pDownloadData->pUpdateBell) pDownloadData->pUpdateBell();
  // Only the front end's refresh ends this wait; the abort flag is the one other way out.
  while (pDownloadData->fUpdate) {
    if (pDownloadData->fAbbruch) throw E_FirmwareDownloadQuelt(E_Abbruch);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- reset and CPU identification ----

int32_t TFirmwareDownloadQuelt::ReadTimingKey(const SettingKey& setting) {
  const TProfile& profile = *pDownloadData->pProfile;
  const char* const key = setting.sKey;
  const std::string sValue = profile.GetString(setting);
  try {
    return StrToIntStrict(sValue);
  } catch (const EConvertError&) {
    NoteFailure(kStageReset, 0, "", E_Error,
                std::string("die Einstellung ") + key + "=" + sValue + " ist keine Zahl",
                "bitte in " + profile.FileName() + " eine ganze Zahl eintragen.");
    throw;
  }
}

void TFirmwareDownloadQuelt::MakeReset() {
  TComDrv& com = *pDownloadData->pComDrv;
  ENGINE_TRACE(kFnMakeReset, kEntry);
  com.SetDtr(true);
  ReadResetKeys();

  // The lead-in: DTR and RTS (raised when the port was opened) held high and steady before
  // the first RTS phase; interfaces that draw their power from the control lines need it to
  // wake up. Slept, so the other downloads of a station keep the processor.
  if (!SleepUnlessAborted(AtLeastFromNow(kResetLeadInMs), pDownloadData->fAbbruch)) ResetAborted();
  DtrPacer pacer(DtrHalfPeriod(), pDownloadData->fAbbruch);
  com.SetRts(true);
  HoldRtsPhase(pacer, dwTimeRtsH0);
  com.SetRts(false);
  HoldRtsPhase(pacer, dwTimeRtsL);
  com.SetRts(true);
  HoldRtsPhase(pacer, dwTimeRtsH1);
  ENGINE_TRACE(kFnMakeReset, kExit);
}

// Ctrl-C or Stop during the reset: it ends at once rather than after phases of up to a
// minute each, with DTR dropped as after a whole reset; the next download resets the target
// again anyway.
void TFirmwareDownloadQuelt::ResetAborted() {
  pDownloadData->pComDrv->SetDtr(false);
  throw E_FirmwareDownloadQuelt(E_Abbruch);
}

void TFirmwareDownloadQuelt::ReadResetKeys() {
  TProfile& profile = *pDownloadData->pProfile;
  // All four are converted before anything is written: a bad one leaves the file as it was.
  dwTimeRtsH0 = ReadTimingKey(kSettingTimeRtsH0);
  dwTimeRtsL = ReadTimingKey(kSettingTimeRtsL);
  dwTimeRtsH1 = ReadTimingKey(kSettingTimeRtsH1);
  dwDtrFrequenz = ReadTimingKey(kSettingDtrFrequenz);
  // A divisor of 0 is meaningless, a negative time would be an almost endless phase, and the
  // reset does not look at the abort flag, so a phase longer than a minute would hold off
  // Ctrl-C for as long; the clamped values are what the file shows afterwards.
  dwTimeRtsH0 = std::clamp(dwTimeRtsH0, 0, kLongestRtsPhaseMs);
  dwTimeRtsL = std::clamp(dwTimeRtsL, 0, kLongestRtsPhaseMs);
  dwTimeRtsH1 = std::clamp(dwTimeRtsH1, 0, kLongestRtsPhaseMs);
  if (dwDtrFrequenz <= 0) dwDtrFrequenz = 1;
  profile.PutString("dwTimeRtsH0", std::to_string(dwTimeRtsH0));
  profile.PutString("dwTimeRtsL", std::to_string(dwTimeRtsL));
  profile.PutString("dwTimeRtsH1", std::to_string(dwTimeRtsH1));
  profile.PutString("dwDtrFrequenz", std::to_string(dwDtrFrequenz));
}

std::chrono::nanoseconds TFirmwareDownloadQuelt::DtrHalfPeriod() const {
  const int64_t divisor = dwDtrFrequenz > 0 ? dwDtrFrequenz : 1;
  return std::chrono::nanoseconds(kDtrHalfPeriodNsTimesFrequenz / divisor);
}

// Whole DTR periods, high then low, until the phase's time is over; the end is looked at only
// between periods, so a phase lasts at least its time and at most one period longer, and RTS
// only ever changes with DTR low.
void TFirmwareDownloadQuelt::HoldRtsPhase(DtrPacer& pacer, int32_t dwMs) {
  using std::chrono::steady_clock;
  TComDrv& com = *pDownloadData->pComDrv;
  const auto end = AtLeastFromNow(dwMs);
  while (steady_clock::now() < end) {
    com.SetDtr(true);
    if (!pacer.WaitHalfPeriod()) ResetAborted();
    com.SetDtr(false);
    if (!pacer.WaitHalfPeriod()) ResetAborted();
  }
}

void TFirmwareDownloadQuelt::CheckCPU_ID() {
  TComDrv& com = *pDownloadData->pComDrv;
  ENGINE_TRACE(kFnCheckCpuId, kEntry);
  if (pDownloadData->fAbbruch) throw E_FirmwareDownloadQuelt(E_Abbruch);
  // The boot loader answers the byte 0x00 with its identification byte.
  if (!com.WriteByte(kWakeUp) || !com.WaitSent())
    Fail(kStageCpuId, 0, "", E_Tx0x00, "das Byte 0x00 ließ sich nicht senden", kAskPort);
  // The 50 ms count from the byte having left the line: at a low rate the byte alone takes a
  // good part of them (33 ms at 300 Bd), and the answer as long again on its way back.
  Pause(IdentAnswerWindow(kCpuIdAnswerMs));
  uint8_t b = 0;
  if (!com.ReadByte(b)) Fail(kStageCpuId, 0, "", E_RxCpuId, "keine Antwort auf 0x00", kAskDevice);

  const std::string sIst = Format("0x%02X", b);
  const std::string sSoll = pDownloadData->sCpuId.Get();
  ENGINE_TRACE(kFnCheckCpuId, Format("CPU-ID: Soll=%s Ist=%s", sSoll.c_str(), sIst.c_str()));
  if (sIst == sSoll) {
    ENGINE_TRACE(kFnCheckCpuId, kExit);
    return;
  }
  ShowError(Format("%s\nist:%s  soll:%s", Text(TextId::WrongCpuId).c_str(), sIst.c_str(), sSoll.c_str()));
  Fail(kStageCpuId, 0, sIst, E_CpuId, sIst + " statt " + sSoll + " erhalten",
       "ist die fwc-Datei für dieses Gerät bestimmt?");
}

// ---- pre-loader ----

void TFirmwareDownloadQuelt::LoadPreLoader() {
  TDownloadData& d = *pDownloadData;
  TComDrv& com = *d.pComDrv;
  ENGINE_TRACE(kFnPreLoader, kEntry);
  if (d.dwZeilenPreLoader == 0) {
    ShowError(Text(TextId::NoPreLoaderData));
    Fail(kStagePreLoader, 0, "", E_PreLoader, "die fwc-Datei enthält keine Pre-Loader-Daten", kAskWhole);
  }

  SectionPass pass(*this, kStagePreLoader, d, d.dwStartPreLoader, d.dwZeilenPreLoader, d.dwProzentPreLoader);
  for (;;) {
    if (d.fAbbruch) throw E_FirmwareDownloadQuelt(E_Abbruch);
    const std::string line = pass.ReadLine();
    ENGINE_TRACE(kFnPreLoader, line);
    pass.Count();
    const uint8_t bType = pass.Parse(line);

    if (bType == kRecordData) {
      // Raw bytes, no framing: the boot loader needs its time for each one. The gaps are
      // counted from the byte having left the line, so that they are there at any rate (at
      // 1200 Bd a byte alone takes 8 ms, and handed over every 2 ms they would queue up).
      const uint8_t* data = pass.Decoder().pData();
      for (uint8_t i = 0; i < pass.Decoder().bSize; ++i) {
        if (!com.WriteByte(data[i]) || !com.WaitSent())
          Fail(kStagePreLoader, pass.Line(), "", E_TxData, "ein Byte ließ sich nicht senden", kAskPort);
        d.fVerbunden = true;
        Pause(kPreLoaderByteGapMs);
      }
      Pause(kPreLoaderRecordGapMs);
    } else if (bType == kRecordEndOfFile) {
      pass.Finish();
      pass.End();
      Pause(kPreLoaderRecordGapMs);
      SetProgress(d.dwProzentPreLoader, 100);
      ENGINE_TRACE(kFnPreLoader, kExit);
      return;
    }
  }
}

// ---- acknowledged lines: flash loader and firmware ----
//
// The rule of the line stages: a line counts only when the bytes on the line prove that the
// target took this line. An answer is one byte without a line number, so the PC can only
// count. The target answers every line it receives once and in order; a line lost on the
// way gets no answer. So a positive answer to any attempt at a line proves that line taken,
// and the one danger is a byte counted for a request it does not answer, which can only
// happen when the bytes received and the requests sent do not match. The engine therefore
// keeps a ledger of each line stage and never guesses:
//  - Every attempt owes one answer. While one is owed, no other line is sent: the owed
//    answer is awaited up to kOwedAnswerWaitMs after its window; then it is taken as lost.
//  - Bytes waiting before a send pay answers owed, oldest first. A positive one owed by the
//    line at hand means that line was taken late: it is not sent again.
//  - A late positive answer to an answer given up as lost still pays it.
//  - Any other byte is one byte more than requests: the count is off, and which line a byte
//    was counted for can no longer be known. The run fails with that reason.
//  - The end of a stage waits one quiet answer window, so that a byte too many after its
//    last line is seen as well.
// Bounds: a positive byte that answers no request (a stray byte, an answer sent twice, an
// answer later than kOwedAnswerWaitMs) is taken for the answer of the line in whose window it
// lands, and while the target answers at once every later line is then taken on the answer
// before it: the count is one off until a byte is left over, before a send or at the latest in
// the stage's quiet window, and the run fails. A line lost on the way in that time evens the
// count again, and no count can see it. A refusal later than kOwedAnswerWaitMs fails the run.
// Without a fault the normal path pays nothing per line; each stage pays one window.

// Waits in the port's poll until a byte is there or the tick count has passed the deadline.
bool TFirmwareDownloadQuelt::WaitForByte(uint64_t deadlineMs, uint8_t& b) {
  TComDrv& com = *pDownloadData->pComDrv;
  for (;;) {
    const uint64_t now = TickMs();
    if (now > deadlineMs) return false;
    // One millisecond more than the rest, so that a wait that ends empty is past the deadline.
    if (com.WaitReadable(static_cast<int>(deadlineMs - now) + 1) && com.ReadByte(b)) return true;
  }
}

// The end of the time an answer is waited for: from when the request has left the line.
uint64_t TFirmwareDownloadQuelt::AnswerWindowEnd() const {
  return std::max(TickMs(), pDownloadData->pComDrv->LineFreeTickMs()) + LineAnswerWindow(kAckTimeoutMs);
}

// Waits for an answer until `windowEnd`. The window counts from when the request left the
// line, reckoned from its length and rate; only when it runs out empty is the driver asked
// whether it still holds bytes of the request (a slow USB adapter), and then the window
// begins anew from when they will have left. A driver that never sends them ends the run.
bool TFirmwareDownloadQuelt::WaitForAnswer(uint64_t& windowEnd, uint8_t& b) {
  for (;;) {
    if (WaitForByte(windowEnd, b)) return true;
    if (!pDownloadData->pComDrv->HoldsUnsent()) return false;
    windowEnd = std::max(windowEnd, AnswerWindowEnd());
  }
}

bool TFirmwareDownloadQuelt::IsEraseReport(uint8_t b) const {
  return b == kAckFlashErased || (!pDownloadData->IsLibrary() && b == kAckFlashErasedAlt);
}

void TFirmwareDownloadQuelt::BeginLedger(const LineStage& stage) {
  owed_.clear();
  fLineTaken_ = false;
  fEraseMayFollow_ = false;
  nGivenUp_ = 0;
  nRequests_ = 0;
  nAnswers_ = 0;
  bGivenUpAccept_[0] = stage.bAccept[0];
  bGivenUpAccept_[1] = stage.bAccept[1];
}

// One received byte into the ledger.
void TFirmwareDownloadQuelt::Account(uint8_t b, ByteSeen seen, const LineStage& stage, uint32_t dwLine) {
  // The flash loader reports the erase only after it has taken its end-of-file line: the
  // report proves the line taken. A late answer to an earlier attempt at it may still follow
  // and is awaited as any other.
  if (fEraseMayFollow_ && !bEraseReport_ && IsEraseReport(b) && (fLineTaken_ || !owed_.empty())) {
    ENGINE_TRACE(stage.sFunction, Format("Meldung 0x%02X vor der Löschwartezeit: die Zeile wurde übernommen", b));
    bEraseReport_ = b;
    fLineTaken_ = true;
    return;
  }
  if (!owed_.empty()) {
    owed_.pop_front();
    ++nAnswers_;
    if (seen == ByteSeen::InWindow && owed_.empty())
      ENGINE_TRACE(stage.sFunction, Format("Quittung 0x%02X erhalten", b));
    else if (!stage.Accepts(b) || fLineTaken_)
      ENGINE_TRACE(stage.sFunction, Format("Verspätete Quittung 0x%02X", b));
    if (stage.Accepts(b)) {
      if (!fLineTaken_ && seen != ByteSeen::InWindow)
        ENGINE_TRACE(stage.sFunction, Format("Verspätete Quittung 0x%02X: die Zeile wurde übernommen", b));
      fLineTaken_ = true;
    } else {
      sLastAnswer = Format("0x%02X", b);
      ENGINE_TRACE(stage.sFunction, Format(stage.sWrongFormat, b));
    }
    return;
  }
  if (nGivenUp_ > 0 && stage.Accepts(b)) {
    --nGivenUp_;
    ++nAnswers_;
    ENGINE_TRACE(stage.sFunction, Format("Verspätete Quittung 0x%02X einer als verloren angenommenen Antwort", b));
    return;
  }
  CountOff(stage, dwLine, b, seen == ByteSeen::AfterLine ? "nach der letzten Zeile" : "ohne Anfrage");
}

// Takes the bytes waiting before a send: none of them can answer it.
void TFirmwareDownloadQuelt::TakeStale(const LineStage& stage, uint32_t dwLine) {
  const std::string stale = pDownloadData->pComDrv->DiscardInput();
  if (stale.empty()) return;
  ENGINE_TRACE(stage.sFunction, "Vor dem Senden erhalten: " + DiscardedText(stale));
  for (const char c : stale) Account(static_cast<uint8_t>(c), ByteSeen::Stale, stage, dwLine);
}

// No other line while the line at hand still owes an answer: each is awaited until its time
// is up, then taken as lost.
void TFirmwareDownloadQuelt::AwaitOwed(const LineStage& stage, uint32_t dwLine) {
  using std::chrono::steady_clock;
  TComDrv& com = *pDownloadData->pComDrv;
  while (!owed_.empty()) {
    if (pDownloadData->fAbbruch) LineAborted(stage, dwLine);
    const auto until = owed_.front().value_or(steady_clock::now());
    const auto now = steady_clock::now();
    if (now >= until) {
      owed_.pop_front();
      ++nGivenUp_;
      ENGINE_TRACE(stage.sFunction, "Keine weitere Quittung: die ausstehende Antwort gilt als verloren");
      continue;
    }
    const auto step = std::min<steady_clock::duration>(until - now, kAbortLookInterval);
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(step).count());
    uint8_t b = 0;
    if (com.WaitReadable(ms) && com.ReadByte(b)) Account(b, ByteSeen::Stale, stage, dwLine);
  }
}

// The end of a line stage: one answer window in which nothing may come but what is owed.
void TFirmwareDownloadQuelt::QuietWindow(const LineStage& stage, uint32_t dwLine) {
  AwaitOwed(stage, dwLine);
  uint8_t b = 0;
  uint64_t end = AnswerWindowEnd();
  while (WaitForAnswer(end, b)) Account(b, ByteSeen::AfterLine, stage, dwLine);
}

void TFirmwareDownloadQuelt::CountOff(const LineStage& stage, uint32_t dwLine, uint8_t b, const char* sWhere) {
  ENGINE_TRACE(stage.sFunction, Format("ERROR! Byte 0x%02X %s: die Antworten passen nicht zu den gesendeten Zeilen", b,
                                       sWhere));
  fReasonNoted_ = true;
  Fail(stage.sStage, dwLine, Format("0x%02X", b), E_Quittung,
       Text(TextId::AnswersDoNotMatchLines) +
           Format(" (ein Byte 0x%02X %s; %u Zeilen gesendet, %u Antworten gezählt)", b, sWhere,
                  static_cast<unsigned>(nRequests_), static_cast<unsigned>(nAnswers_)),
       "ob jede Zeile übernommen wurde, ist nicht sicher; bitte den Download wiederholen.");
}

// The pause after a failed attempt, giving way to Stop and Ctrl-C at once.
void TFirmwareDownloadQuelt::PauseUnlessAborted(uint32_t dwMs, const LineStage& stage, uint32_t dwLine) {
  if (!SleepUnlessAborted(AtLeastFromNow(dwMs), pDownloadData->fAbbruch)) LineAborted(stage, dwLine);
}

void TFirmwareDownloadQuelt::LineAborted(const LineStage& stage, uint32_t dwLine) {
  fReasonNoted_ = true;
  Fail(stage.sStage, dwLine, "", E_Abbruch, "der Download wurde abgebrochen", "");
}

void TFirmwareDownloadQuelt::TransferLine(const std::string& line, uint8_t bType, const LineStage& stage,
                                          uint32_t dwLine) {
  // A line that is not sent never reaches the target, which therefore has nothing to
  // acknowledge: waiting for an answer would only fail it.
  if (!IsSentRecord(bType)) return;

  TDownloadData& d = *pDownloadData;
  TComDrv& com = *d.pComDrv;
  const bool fLibrary = d.IsLibrary();
  const int nAttempts = fLibrary ? 1 : kLineAttempts;
  fEraseMayFollow_ = stage.fEraseFollows && bType == kRecordEndOfFile;
  fLineTaken_ = false;
  owed_.clear();
  int32_t nLast = E_Error;

  for (int nAttempt = 0; nAttempt < nAttempts && !fLineTaken_; ++nAttempt) {
    sLastAnswer.clear();
    int32_t nResult = E_Error;
    bool fKnown = true;  // false: the attempt failed by an exception that is no result code
    try {
      TakeStale(stage, dwLine);
      if (fLineTaken_) break;  // answered late: the target has the line
      if (nAttempt > 0 && d.fAbbruch) LineAborted(stage, dwLine);
      ENGINE_TRACE(stage.sFunction, line);
      // The target's 100 ms count from the line's last byte having left the PC.
      com.WriteString(line + "\r\n");  // a failed send shows as a missing acknowledgement
      ++nRequests_;
      owed_.emplace_back();
      d.fVerbunden = true;
      uint8_t b = 0;
      uint64_t windowEnd = AnswerWindowEnd();
      // The normal path: the one answer owed comes and is positive, taken at once. Otherwise
      // the window takes what the attempts at this line are owed, until the line is taken
      // or this attempt's own answer is in.
      while (!owed_.empty() && !fLineTaken_ && WaitForAnswer(windowEnd, b)) {
        Account(b, ByteSeen::InWindow, stage, dwLine);
      }
      if (fLineTaken_) {
        // Answers still owed by earlier attempts at this line (or by this one, when an
        // earlier one's late answer came in its window) are awaited before the next line.
        for (auto& until : owed_)
          if (!until) until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOwedAnswerWaitMs);
        if (!fLibrary) AwaitOwed(stage, dwLine);
        break;
      }
      const bool fOwnAnswerMissing = !owed_.empty() && !owed_.back();
      // This attempt's own answer has not come (yet): the next attempt does not wait for it,
      // but no other line is sent while it may still come.
      if (fOwnAnswerMissing && !fLibrary)
        owed_.back() = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOwedAnswerWaitMs);
      nResult = fOwnAnswerMissing ? E_Timeout : E_Quittung;
    } catch (const E_FirmwareDownloadQuelt&) {
      throw;
    } catch (const std::exception&) {
      nResult = E_Error;
      fKnown = false;
    }

    if (fLibrary) throw E_FirmwareDownloadQuelt(nResult);
    nLast = nResult;
    if (fKnown)
      ENGINE_TRACE(stage.sFunction, std::string("ERROR! ") + stage.sErrorIntro + ErrorName(nResult));
    else
      ENGINE_TRACE(stage.sFunction, "ERROR! unbekannt");
    Beep();
    PauseUnlessAborted(ProtocolPause(kRetryPauseMs), stage, dwLine);
  }
  if (fLineTaken_) {
    if (!fLibrary) AwaitOwed(stage, dwLine);
    return;
  }
  throw E_FirmwareDownloadQuelt(nLast);
}

void TFirmwareDownloadQuelt::SendSection(const LineStage& stage) {
  TDownloadData& d = *pDownloadData;
  SectionPass pass(*this, stage.sStage, d, stage.dwStart, stage.dwZeilen, stage.dwProzent);
  BeginLedger(stage);
  for (;;) {
    if (d.fAbbruch) throw E_FirmwareDownloadQuelt(E_Abbruch);
    const std::string line = pass.ReadLine();
    pass.Count();
    const uint8_t bType = pass.Parse(line);
    fReasonNoted_ = false;
    try {
      TransferLine(line, bType, stage, pass.Line());
      // The flash loader's erase wait is its stage's quiet window: it begins at once.
      if (bType == kRecordEndOfFile && !stage.fEraseFollows) QuietWindow(stage, pass.Line());
    } catch (const E_FirmwareDownloadQuelt& e) {
      if (!fReasonNoted_) NoteLineFailure(stage, pass.Line(), e.nCode);
      throw;
    }
    if (bType == kRecordEndOfFile) {
      pass.Finish();
      pass.End();
      return;
    }
  }
}

// Waits for the answer to a request that is not a line (the erase report, the clock's answer):
// a late positive answer to a line of the stage before, given up as lost, is passed over.
bool TFirmwareDownloadQuelt::WaitPassingGivenUp(uint64_t& windowEnd, uint8_t& b, const char* sFunction) {
  for (;;) {
    if (!WaitForAnswer(windowEnd, b)) return false;
    if (nGivenUp_ == 0 || (b != bGivenUpAccept_[0] && b != bGivenUpAccept_[1])) return true;
    --nGivenUp_;
    ENGINE_TRACE(sFunction, Format("Verspätete Quittung 0x%02X einer früheren Zeile übergangen", b));
  }
}

// The erase wait is also the flash loader's quiet answer window: a line's answer in it is one
// too many, unless it pays one given up as lost. The flash loader answers in order, so once the
// report has come no line's answer can follow.
bool TFirmwareDownloadQuelt::WaitForEraseReport(uint64_t deadlineMs, uint8_t& b, const LineStage& stage) {
  for (;;) {
    if (!WaitForByte(deadlineMs, b)) return false;
    if (IsEraseReport(b) || !stage.Accepts(b)) return true;
    if (nGivenUp_ == 0) CountOff(stage, 0, b, "nach der letzten Zeile");
    --nGivenUp_;
    ENGINE_TRACE(stage.sFunction, Format("Verspätete Quittung 0x%02X einer früheren Zeile übergangen", b));
  }
}

void TFirmwareDownloadQuelt::LoadFlashLoader() {
  TDownloadData& d = *pDownloadData;
  const bool fLibrary = d.IsLibrary();
  ENGINE_TRACE(kFnFlashLoader, kEntry);
  Pause(ProtocolPause(kStagePauseMs));
  const LineStage stage{/*sFunction=*/kFnFlashLoader,
                        /*sStage=*/kStageFlashLoader,
                        /*sExpected=*/"0x06 oder 0x07",
                        /*bAccept=*/{kAckFlashLoaderLine, kAckFlashLoaderLineAlt},
                        /*nAccept=*/2,
                        /*sWrongFormat=*/"0x%02X statt 0x06 oder 0x07 erhalten!",
                        /*sErrorIntro=*/"E_FirmwareDownloadQuelt ",
                        /*dwStart=*/d.dwStartFlashLoader,
                        /*dwZeilen=*/d.dwZeilenFlashLoader,
                        /*dwProzent=*/d.dwProzentFlashLoader,
                        /*fEraseFollows=*/true};
  bEraseReport_.reset();
  SendSection(stage);

  // The flash loader now erases the flash and reports it with one byte.
  ENGINE_TRACE(kFnFlashLoader, "Flash: löschen abwarten...");
  SetPhase(DownloadPhase::Erase);
  const uint32_t dwEraseMs = ProtocolPause(fLibrary ? kEraseTimeoutLibraryMs : kEraseTimeoutMs);
  const uint64_t start = TickMs();
  const uint64_t deadline = start + dwEraseMs;
  ENGINE_TRACE(kFnFlashLoader, Format("Timeout-Zeit: %lu ms", static_cast<unsigned long>(dwEraseMs)));
  uint8_t b = 0;
  if (bEraseReport_) {
    // It came with the late answer to the last line, before that line would have been sent again.
    b = *bEraseReport_;
  } else if (!WaitForEraseReport(deadline, b, stage)) {
    ENGINE_TRACE(kFnFlashLoader, std::string("ERROR! ") + "Timeout bei Flash-löschen");
    NoteFailure(kStageFlashLoader, 0, "", E_FlashClearTimeout,
                Format("das Löschen des Flash wurde nicht innerhalb von %lu ms gemeldet, nichts erhalten",
                       static_cast<unsigned long>(dwEraseMs)),
                kAskStillOn);
    // Stop or Ctrl-C during the wait: the run was ended by the user, and the reason says
    // where it stood.
    throw E_FirmwareDownloadQuelt(d.fAbbruch ? E_Abbruch : E_FlashClearTimeout);
  }
  // The first byte decides; there is no second chance.
  ENGINE_TRACE(kFnFlashLoader, Format("Quittung 0x%02X erhalten", b));
  if (IsEraseReport(b)) {
    ENGINE_TRACE(kFnFlashLoader, Format("Flash: gelöscht nach %lu ms.",
                                        static_cast<unsigned long>(TickMs() - start)));
    SetProgress(d.dwProzentFlashLoader, 100);
    ENGINE_TRACE(kFnFlashLoader, kExit);
    return;
  }
  ENGINE_TRACE(kFnFlashLoader, Format("0x%02X statt Quittung 0x02 (Flash gelöscht) erhalten", b));
  Fail(kStageFlashLoader, 0, Format("0x%02X", b), E_FlashClearQuittung,
       Format("0x%02X statt %s (Flash gelöscht) erhalten", b, fLibrary ? "0x02" : "0x02 oder 0xF8"),
       kAskContainer);
}

void TFirmwareDownloadQuelt::LoadFirmware() {
  TDownloadData& d = *pDownloadData;
  ENGINE_TRACE(kFnFirmware, kEntry);
  Pause(ProtocolPause(kStagePauseMs));
  const LineStage stage{/*sFunction=*/kFnFirmware,
                        /*sStage=*/kStageFirmware,
                        /*sExpected=*/"0x02",
                        /*bAccept=*/{kAckFirmwareLine, kAckFirmwareLine},
                        /*nAccept=*/1,
                        /*sWrongFormat=*/"0x%02X statt 0x02 erhalten!",
                        /*sErrorIntro=*/"E_FirmwareDownloadQuelt: ",
                        /*dwStart=*/d.dwStartFirmware,
                        /*dwZeilen=*/d.dwZeilenFirmware,
                        /*dwProzent=*/d.dwProzentFirmware,
                        /*fEraseFollows=*/false};
  SendSection(stage);
  SetProgress(d.dwProzentFirmware, 100);
  ENGINE_TRACE(kFnFirmware, kExit);
}

// ---- clock ----

std::string TFirmwareDownloadQuelt::ClockLine(const std::tm& t) {
  const unsigned dow = static_cast<unsigned>((t.tm_wday + 6) % 7);  // Monday is 0
  const unsigned day = static_cast<unsigned>(t.tm_mday);
  const unsigned month = static_cast<unsigned>(t.tm_mon + 1);
  const unsigned year = static_cast<unsigned>(t.tm_year + 1900);
  const unsigned hour = static_cast<unsigned>(t.tm_hour);
  const unsigned minute = static_cast<unsigned>(t.tm_min);
  const unsigned second = static_cast<unsigned>(t.tm_sec);
  // Over the binary values: these nine bytes and the checksum add up to 0xFF.
  const unsigned sum = kStx + dow + day + month + (year & 0xFFu) + ((year >> 8) & 0xFFu) + hour +
                       minute + second;
  const unsigned checksum = (0xFFu - sum) & 0xFFu;
  return Format("%c%02X%02X%02X%04X%02X%02X%02X%02X\r\n", kStx, dow, day, month, year, hour,
                minute, second, checksum);
}

void TFirmwareDownloadQuelt::LoadUhrzeit() {
  TComDrv& com = *pDownloadData->pComDrv;
  ENGINE_TRACE(kFnUhrzeit, kEntry);
  const std::time_t now = std::time(nullptr);
  const std::tm local = LocalTime(now);
  // What came after the firmware's last answer window cannot answer the clock line.
  const std::string stale = com.DiscardInput();
  if (!stale.empty()) ENGINE_TRACE(kFnUhrzeit, "Vor dem Senden verworfen: " + DiscardedText(stale));
  com.WriteString(ClockLine(local));  // the answer's time counts from when it has left the PC

  uint8_t b = 0;
  uint64_t windowEnd = AnswerWindowEnd();
  if (!WaitPassingGivenUp(windowEnd, b, kFnUhrzeit)) {
    Fail(kStageUhrzeit, 0, "", E_Timeout, "keine Quittung auf die Uhrzeit erhalten", kClockOnly);
  }
  ENGINE_TRACE(kFnUhrzeit, Format("Quittung 0x%02X erhalten", b));
  if (b != kAckClock) {
    Fail(kStageUhrzeit, 0, Format("0x%02X", b), E_Quittung,
         Format("0x%02X statt 0x06 auf die Uhrzeit erhalten", b), kClockOnly);
  }
  ENGINE_TRACE(kFnUhrzeit, kExit);
}
