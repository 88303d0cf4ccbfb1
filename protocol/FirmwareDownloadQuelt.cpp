#include "protocol/FirmwareDownloadQuelt.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "hex/IntelHexQuelt.h"
#include "platform/clock.h"
#include "platform/notice.h"
#include "platform/thread_base.h"
#include "protocol/PauseScale.h"
#include "serial/Delay.h"
#include "settings/Convert.h"
#include "texts/MeldungBox.h"
#include "texts/Texts.h"

namespace {

// Times of the protocol, in milliseconds. Each is a minimum: a wait never ends earlier.
constexpr uint32_t kCpuIdAnswerMs = 50;        // byte 0x00 sent -> identification read once
constexpr uint32_t kPreLoaderByteGapMs = 2;    // after every pre-loader byte
constexpr uint32_t kPreLoaderRecordGapMs = 50; // after every pre-loader record and its end
constexpr uint32_t kStagePauseMs = 500;        // before the flash-loader and firmware stages
constexpr uint32_t kAckTimeoutMs = 100;        // per line attempt and for the clock line
constexpr uint32_t kRetryPauseMs = 2500;       // after a failed line attempt (program build)
constexpr uint32_t kEraseTimeoutMs = 15000;
constexpr uint32_t kEraseTimeoutLibraryMs = 20000;
constexpr uint32_t kFinalHoldMs = 1000;        // end of Execute
constexpr uint32_t kCalibrationMs = 100;       // DTR calibration: n commands must take this long
constexpr int kLineAttempts = 5;               // program build; the library build makes one

constexpr uint8_t kWakeUp = 0x00;
constexpr uint8_t kAckFlashLoaderLine = 0x06;
constexpr uint8_t kAckFlashLoaderLineAlt = 0x07;
constexpr uint8_t kAckFirmwareLine = 0x02;
constexpr uint8_t kAckFlashErased = 0x02;
constexpr uint8_t kAckFlashErasedAlt = 0xF8;  // program build only
constexpr uint8_t kAckClock = 0x06;
constexpr uint8_t kStx = 0x02;

constexpr uint8_t kRecData = 0, kRecEndOfFile = 1, kRecSegment = 2, kRecLinear = 4;

const char kFnConstructor[] = "TFirmwareDownloadQuelt::TFirmwareDownloadQuelt";
const char kFnDestructor[] = "TFirmwareDownloadQuelt::~TFirmwareDownloadQuelt";
const char kFnExecute[] = "TFirmwareDownloadQuelt::Execute";
const char kFnMakeReset[] = "TFirmwareDownloadQuelt::MakeReset";
const char kFnCheckCpuId[] = "TFirmwareDownloadQuelt::CheckCPU_ID";
const char kFnPreLoader[] = "TFirmwareDownloadQuelt::LoadPreLoader";
const char kFnFlashLoader[] = "TFirmwareDownloadQuelt::LoadFlashLoader";
const char kFnFirmware[] = "TFirmwareDownloadQuelt::LoadFirmware";
const char kFnUhrzeit[] = "TFirmwareDownloadQuelt::LoadUhrzeit";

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
  return bType == kRecData || bType == kRecEndOfFile || bType == kRecSegment || bType == kRecLinear;
}

void Pause(uint32_t dwMs) { TDelay().Wait(dwMs); }

}  // namespace

// The trace texts are formatted only when they will be written: the library build writes
// none, and with the log off the firmware stage would format thousands for nothing.
#define ENGINE_TRACE(function, text)                                \
  do {                                                              \
    if (Tracing()) VANTREL_TRACE(pDownloadData->pErrorLog, (function), (text)); \
  } while (0)

// What tells the flash-loader stage from the firmware stage in the line transfer.
struct TFirmwareDownloadQuelt::LineStage {
  const char* sFunction;
  uint8_t bAccept[2];
  int nAccept;
  const char* sWrongFormat;  // trace for a wrong acknowledgement, with the byte
  const char* sErrorIntro;   // between "ERROR! " and the name of the result code
  std::atomic<uint32_t>& dwStart;
  std::atomic<uint32_t>& dwZeilen;
  std::atomic<uint32_t>& dwProzent;

  bool Accepts(uint8_t b) const {
    for (int i = 0; i < nAccept; ++i)
      if (bAccept[i] == b) return true;
    return false;
  }
};

// One stage's reading of its section: the reader opened and moved to the section, a decoder
// of its own, the line counter. Whatever way the stage ends, the decoder is reset and the
// reader closed.
class TFirmwareDownloadQuelt::SectionPass {
 public:
  SectionPass(TDateiRead* reader, uint32_t dwStart, uint32_t dwZeilen,
              std::atomic<uint32_t>& dwProzent)
      : reader_(reader), decoder_(true), dwZeilen_(dwZeilen), dwProzent_(dwProzent) {
    if (!reader_) throw std::logic_error("no container reader");
    try {
      reader_->Open();
      reader_->SetPosition(static_cast<int32_t>(dwStart));
    } catch (const std::exception&) {
      reader_->Close();
      throw;
    }
    decoder_.Start();
  }
  ~SectionPass() { End(); }
  SectionPass(const SectionPass&) = delete;
  SectionPass& operator=(const SectionPass&) = delete;

  std::string ReadLine() { return reader_->ReadLine(); }

  // Counts the line and shows how far the section has got; the window picks the value up
  // at its next refresh.
  void Count() {
    ++dwCounter_;
    // The scan found no such section: nothing of this stage may be sent.
    if (dwZeilen_ == 0) throw std::domain_error("section without lines");
    dwProzent_ = static_cast<uint32_t>(static_cast<double>(dwCounter_) * 100.0 /
                                       static_cast<double>(dwZeilen_));
  }

  uint8_t Parse(const std::string& line) { return decoder_.ParseLine(line); }
  const TIntelHexQuelt& Decoder() const { return decoder_; }

  void End() {
    decoder_.Reset();
    reader_->Close();
  }

 private:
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

void TFirmwareDownloadQuelt::Execute() {
  TComDrv& com = *pDownloadData->pComDrv;
  ENGINE_TRACE(kFnExecute, kEntry);
  com.Purge();
  MakeReset();
  com.Purge();  // whatever the target said while it was reset
  CheckCPU_ID();
  SetProgress(pDownloadData->dwProzentPreLoader, 0);
  SetProgress(pDownloadData->dwProzentFlashLoader, 0);
  SetProgress(pDownloadData->dwProzentFirmware, 0);
  LoadPreLoader();
  LoadFlashLoader();
  LoadFirmware();
  LoadUhrzeit();
  Pause(ProtocolPause(kFinalHoldMs));
  ENGINE_TRACE(kFnExecute, kExit);
}

void TFirmwareDownloadQuelt::SetProgress(std::atomic<uint32_t>& dwProzent, uint32_t dwValue) {
  dwProzent = dwValue;
  pDownloadData->fUpdate = true;
  // Only the front end's refresh ends this wait; the abort flag is the one other way out.
  while (pDownloadData->fUpdate) {
    if (pDownloadData->fAbbruch) throw E_FirmwareDownloadQuelt(E_Abbruch);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- reset and CPU identification ----

int32_t TFirmwareDownloadQuelt::ReadTimingKey(const char* key, const char* sDefault) {
  return StrToIntStrict(pDownloadData->pProfile->GetString(key, sDefault));
}

void TFirmwareDownloadQuelt::MakeReset() {
  TComDrv& com = *pDownloadData->pComDrv;
  TProfile& profile = *pDownloadData->pProfile;
  ENGINE_TRACE(kFnMakeReset, kEntry);
  com.SetDtr(true);

  // All four are converted before anything is written: a bad one leaves the file as it was.
  dwTimeRtsH0 = ReadTimingKey("dwTimeRtsH0", "2000");
  dwTimeRtsL = ReadTimingKey("dwTimeRtsL", "100");
  dwTimeRtsH1 = ReadTimingKey("dwTimeRtsH1", "100");
  dwDtrFrequenz = ReadTimingKey("dwDtrFrequenz", "1000");
  // A divisor of 0 is meaningless and a negative time would be an almost endless phase
  // in the tick arithmetic; the clamped values are what the file shows afterwards.
  if (dwTimeRtsH0 < 0) dwTimeRtsH0 = 0;
  if (dwTimeRtsL < 0) dwTimeRtsL = 0;
  if (dwTimeRtsH1 < 0) dwTimeRtsH1 = 0;
  if (dwDtrFrequenz <= 0) dwDtrFrequenz = 1;
  profile.PutString("dwTimeRtsH0", std::to_string(dwTimeRtsH0));
  profile.PutString("dwTimeRtsL", std::to_string(dwTimeRtsL));
  profile.PutString("dwTimeRtsH1", std::to_string(dwTimeRtsH1));
  profile.PutString("dwDtrFrequenz", std::to_string(dwDtrFrequenz));

  ThreadBase* thread = pDownloadData->pThrdDownload.load();
  if (thread) thread->SetPriority(ThreadPriority::TimeCritical);
  CalibrateDtr();
  com.SetRts(true);
  HoldRtsPhase(dwTimeRtsH0);
  com.SetRts(false);
  HoldRtsPhase(dwTimeRtsL);
  com.SetRts(true);
  HoldRtsPhase(dwTimeRtsH1);
  if (thread) thread->SetPriority(ThreadPriority::Normal);
  ENGINE_TRACE(kFnMakeReset, kExit);
}

// The DTR square wave runs on through the phase; the end is looked at only between full
// periods, so a phase lasts at least its time and at most one period longer.
void TFirmwareDownloadQuelt::HoldRtsPhase(int32_t dwMs) {
  TComDrv& com = *pDownloadData->pComDrv;
  const uint64_t end = TickMs() + static_cast<uint64_t>(dwMs);
  while (TickMs() < end) {
    for (uint32_t i = 0; i < dwDtrToggle; ++i) com.SetDtr(true);
    for (uint32_t i = 0; i < dwDtrToggle; ++i) com.SetDtr(false);
  }
}

// The square wave's rate is counted in line commands: find how many commands make 100 ms
// on this port, then scale by the divisor from the settings.
void TFirmwareDownloadQuelt::CalibrateDtr() {
  uint32_t n = 1;
  for (;;) {
    n *= 2;
    if (n == 0) {
      n = 0xFFFFFFFFu;
      break;
    }
    if (MeasureDtr(n) >= kCalibrationMs) break;
  }
  dwDtrToggle = (n * 20u) / static_cast<uint32_t>(dwDtrFrequenz);
  if (dwDtrToggle == 0) dwDtrToggle = 1;
}

uint32_t TFirmwareDownloadQuelt::MeasureDtr(uint32_t n) {
  TComDrv& com = *pDownloadData->pComDrv;
  const uint64_t start = TickMs();
  for (uint32_t i = 0; i < n; ++i) com.SetDtr(true);
  return static_cast<uint32_t>(TickMs() - start);
}

void TFirmwareDownloadQuelt::CheckCPU_ID() {
  TComDrv& com = *pDownloadData->pComDrv;
  ENGINE_TRACE(kFnCheckCpuId, kEntry);
  if (pDownloadData->fAbbruch) throw E_FirmwareDownloadQuelt(E_Abbruch);
  // The boot loader answers the byte 0x00 with its identification byte.
  if (!com.WriteByte(kWakeUp)) throw E_FirmwareDownloadQuelt(E_Tx0x00);
  Pause(kCpuIdAnswerMs);
  uint8_t b = 0;
  if (!com.ReadByte(b)) throw E_FirmwareDownloadQuelt(E_RxCpuId);

  const std::string sIst = Format("0x%02X", b);
  const std::string sSoll = pDownloadData->sCpuId.Get();
  ENGINE_TRACE(kFnCheckCpuId, Format("CPU-ID: Soll=%s Ist=%s", sSoll.c_str(), sIst.c_str()));
  if (sIst == sSoll) {
    ENGINE_TRACE(kFnCheckCpuId, kExit);
    return;
  }
  ShowErrorBox(Format("%s\nist:%s  soll:%s", Text(6711).c_str(), sIst.c_str(), sSoll.c_str()),
               Text(6707));
  throw E_FirmwareDownloadQuelt(E_CpuId);
}

// ---- pre-loader ----

void TFirmwareDownloadQuelt::LoadPreLoader() {
  TDownloadData& d = *pDownloadData;
  TComDrv& com = *d.pComDrv;
  ENGINE_TRACE(kFnPreLoader, kEntry);
  if (d.dwZeilenPreLoader == 0) {
    TMeldungBox box(d.hWnd);
    box.ShowError(Text(6626), Text(6707));
    throw E_FirmwareDownloadQuelt(E_PreLoader);
  }

  SectionPass pass(d.pDateiRead.get(), d.dwStartPreLoader, d.dwZeilenPreLoader,
                   d.dwProzentPreLoader);
  for (;;) {
    if (d.fAbbruch) throw E_FirmwareDownloadQuelt(E_Abbruch);
    const std::string line = pass.ReadLine();
    ENGINE_TRACE(kFnPreLoader, line);
    pass.Count();
    const uint8_t bType = pass.Parse(line);

    if (bType == kRecData) {
      // Raw bytes, no framing: the boot loader needs its time for each one.
      const uint8_t* data = pass.Decoder().pData();
      for (uint8_t i = 0; i < pass.Decoder().bSize; ++i) {
        if (!com.WriteByte(data[i])) throw E_FirmwareDownloadQuelt(E_TxData);
        d.fVerbunden = true;
        Pause(kPreLoaderByteGapMs);
      }
      Pause(kPreLoaderRecordGapMs);
    } else if (bType == kRecEndOfFile) {
      pass.End();
      Pause(kPreLoaderRecordGapMs);
      SetProgress(d.dwProzentPreLoader, 100);
      ENGINE_TRACE(kFnPreLoader, kExit);
      return;
    }
  }
}

// ---- acknowledged lines: flash loader and firmware ----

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

void TFirmwareDownloadQuelt::TransferLine(const std::string& line, uint8_t bType,
                                          const LineStage& stage) {
  // A line that is not sent never reaches the target, which therefore has nothing to
  // acknowledge: waiting for an answer would only fail it.
  if (!IsSentRecord(bType)) return;

  TDownloadData& d = *pDownloadData;
  TComDrv& com = *d.pComDrv;
  const bool fLibrary = d.IsLibrary();
  const int nAttempts = fLibrary ? 1 : kLineAttempts;
  int32_t nLast = E_Error;

  for (int nAttempt = 0; nAttempt < nAttempts; ++nAttempt) {
    int32_t nResult = E_Error;
    bool fKnown = true;  // false: the attempt failed by an exception that is no result code
    try {
      ENGINE_TRACE(stage.sFunction, line);
      com.WriteString(line + "\r\n");  // a failed send shows as a missing acknowledgement
      d.fVerbunden = true;
      uint8_t b = 0;
      if (!WaitForByte(TickMs() + kAckTimeoutMs, b)) {
        nResult = E_Timeout;
      } else {
        ENGINE_TRACE(stage.sFunction, Format("Quittung 0x%02X erhalten", b));
        if (stage.Accepts(b)) return;
        ENGINE_TRACE(stage.sFunction, Format(stage.sWrongFormat, b));
        nResult = E_Quittung;
      }
    } catch (const std::exception&) {
      nResult = E_Error;
      fKnown = false;
    }

    if (fLibrary) throw E_FirmwareDownloadQuelt(nResult);
    if (fKnown)
      ENGINE_TRACE(stage.sFunction,
                   std::string("ERROR! ") + stage.sErrorIntro + ErrorName(nResult));
    else
      ENGINE_TRACE(stage.sFunction, "ERROR! unbekannt");
    Beep();
    Pause(ProtocolPause(kRetryPauseMs));
    nLast = nResult;
  }
  throw E_FirmwareDownloadQuelt(nLast);
}

void TFirmwareDownloadQuelt::SendSection(const LineStage& stage) {
  TDownloadData& d = *pDownloadData;
  SectionPass pass(d.pDateiRead.get(), stage.dwStart, stage.dwZeilen, stage.dwProzent);
  for (;;) {
    if (d.fAbbruch) throw E_FirmwareDownloadQuelt(E_Abbruch);
    const std::string line = pass.ReadLine();
    pass.Count();
    const uint8_t bType = pass.Parse(line);
    TransferLine(line, bType, stage);
    if (bType == kRecEndOfFile) {
      pass.End();
      return;
    }
  }
}

void TFirmwareDownloadQuelt::LoadFlashLoader() {
  TDownloadData& d = *pDownloadData;
  const bool fLibrary = d.IsLibrary();
  ENGINE_TRACE(kFnFlashLoader, kEntry);
  Pause(ProtocolPause(kStagePauseMs));
  const LineStage stage{kFnFlashLoader,
                        {kAckFlashLoaderLine, kAckFlashLoaderLineAlt},
                        2,
                        "0x%02X statt 0x06 oder 0x07 erhalten!",
                        "E_FirmwareDownloadQuelt ",
                        d.dwStartFlashLoader,
                        d.dwZeilenFlashLoader,
                        d.dwProzentFlashLoader};
  SendSection(stage);

  // The flash loader now erases the flash and reports it with one byte.
  ENGINE_TRACE(kFnFlashLoader, "Flash: löschen abwarten...");
  const uint32_t dwEraseMs = ProtocolPause(fLibrary ? kEraseTimeoutLibraryMs : kEraseTimeoutMs);
  const uint64_t start = TickMs();
  const uint64_t deadline = start + dwEraseMs;
  ENGINE_TRACE(kFnFlashLoader, Format("Timeout-Zeit: %lu ms", static_cast<unsigned long>(dwEraseMs)));
  uint8_t b = 0;
  if (!WaitForByte(deadline, b)) {
    ENGINE_TRACE(kFnFlashLoader, std::string("ERROR! ") + "Timeout bei Flash-löschen");
    throw E_FirmwareDownloadQuelt(E_FlashClearTimeout);
  }
  // The first byte decides; there is no second chance.
  ENGINE_TRACE(kFnFlashLoader, Format("Quittung 0x%02X erhalten", b));
  if (b == kAckFlashErased || (!fLibrary && b == kAckFlashErasedAlt)) {
    ENGINE_TRACE(kFnFlashLoader, Format("Flash: gelöscht nach %lu ms.",
                                        static_cast<unsigned long>(TickMs() - start)));
    SetProgress(d.dwProzentFlashLoader, 100);
    ENGINE_TRACE(kFnFlashLoader, kExit);
    return;
  }
  ENGINE_TRACE(kFnFlashLoader, Format("0x%02X statt Quittung 0x02 (Flash gelöscht) erhalten", b));
  throw E_FirmwareDownloadQuelt(E_FlashClearQuittung);
}

void TFirmwareDownloadQuelt::LoadFirmware() {
  TDownloadData& d = *pDownloadData;
  ENGINE_TRACE(kFnFirmware, kEntry);
  Pause(ProtocolPause(kStagePauseMs));
  const LineStage stage{kFnFirmware,
                        {kAckFirmwareLine, kAckFirmwareLine},
                        1,
                        "0x%02X statt 0x02 erhalten!",
                        "E_FirmwareDownloadQuelt: ",
                        d.dwStartFirmware,
                        d.dwZeilenFirmware,
                        d.dwProzentFirmware};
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
  std::tm local{};
  localtime_r(&now, &local);
  com.WriteString(ClockLine(local));

  uint8_t b = 0;
  if (!WaitForByte(TickMs() + kAckTimeoutMs, b)) throw E_FirmwareDownloadQuelt(E_Timeout);
  ENGINE_TRACE(kFnUhrzeit, Format("Quittung 0x%02X erhalten", b));
  if (b != kAckClock) throw E_FirmwareDownloadQuelt(E_Quittung);
  ENGINE_TRACE(kFnUhrzeit, kExit);
}
