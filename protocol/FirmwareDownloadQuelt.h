#pragma once
// The conversation with the target's boot loader: reset, CPU identification, pre-loader,
// flash loader with the flash erase, firmware, clock. One engine per download; it owns
// nothing and reaches port, container, settings and log through the download data.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <optional>
#include <string>

#include "job/DownloadData.h"
#include "protocol/ResultCodes.h"

class TIntelHexQuelt;

class TFirmwareDownloadQuelt {
 public:
  explicit TFirmwareDownloadQuelt(TDownloadData* pDownloadData);
  ~TFirmwareDownloadQuelt();
  TFirmwareDownloadQuelt(const TFirmwareDownloadQuelt&) = delete;
  TFirmwareDownloadQuelt& operator=(const TFirmwareDownloadQuelt&) = delete;

  // The whole download; returns when every step succeeded. Throws E_FirmwareDownloadQuelt
  // from the steps; failures of the reader, the decoder and the settings pass unchanged.
  void Execute();

  // The six steps, in the order Execute runs them.
  void MakeReset();
  void CheckCPU_ID();
  void LoadPreLoader();
  void LoadFlashLoader();
  void LoadFirmware();
  void LoadUhrzeit();

  // Stores a progress value, asks the front end to show it and waits until it has;
  // throws E_Abbruch when the abort flag is found set while waiting.
  void SetProgress(std::atomic<uint32_t>& dwProzent, uint32_t dwValue);
  // The step the run is in, for the front ends (the record's ePhase).
  void SetPhase(DownloadPhase phase);

  // Reads the four reset keys, clamps them and writes them back; throws EConvertError for a
  // key that is no number, before anything is written.
  void ReadResetKeys();
  // Each half period of the reset's DTR square wave: 2000 / dwDtrFrequenz ms.
  std::chrono::nanoseconds DtrHalfPeriod() const;

  // A failure reason with its sentence: "<stage>[, Zeile <line>]: <what> (<code name>)",
  // then " — <next step>" or, for sNextStep "", a full stop.
  static FailureReason Reason(const char* sStage, uint32_t dwLine, const std::string& sReceived,
                              int32_t nCode, const std::string& sWhat, const std::string& sNextStep);

  // The reason for a container that cannot be read on: the reader's or the decoder's failure.
  static FailureReason ContainerReason(const char* sStage, uint32_t dwLine, const std::exception& e);

  // The clock line for a local date and time: STX, 18 hexadecimal characters, CR LF.
  static std::string ClockLine(const std::tm& t);

  TDownloadData* const pDownloadData;
  int32_t dwTimeRtsH0 = 0;
  int32_t dwTimeRtsL = 0;
  int32_t dwTimeRtsH1 = 0;
  int32_t dwDtrFrequenz = 0;

 private:
  struct LineStage;
  class SectionPass;
  class DtrPacer;

  bool Tracing() const;
  // Keep why the run gives up in the download data; a later failure replaces an earlier one.
  // sNextStep "" ends the sentence without one.
  void NoteFailure(const char* sStage, uint32_t dwLine, const std::string& sReceived, int32_t nCode,
                   const std::string& sWhat, const std::string& sNextStep);
  // Keeps the reason and ends the step with its result code.
  [[noreturn]] void Fail(const char* sStage, uint32_t dwLine, const std::string& sReceived, int32_t nCode,
                         const std::string& sWhat, const std::string& sNextStep);
  // The error box, over the download window; returns when the user has confirmed it.
  void ShowError(const std::string& sText);
  [[noreturn]] void ResetAborted();
  void NoteContainerFailure(const char* sStage, uint32_t dwLine, const std::exception& e);
  void NoteLineFailure(const LineStage& stage, uint32_t dwLine, int32_t nCode);
  void HoldRtsPhase(DtrPacer& pacer, int32_t dwMs);
  bool WaitForByte(uint64_t deadlineMs, uint8_t& b);
  uint64_t AnswerWindowEnd() const;
  bool WaitForAnswer(uint64_t& windowEnd, uint8_t& b);
  bool IsEraseReport(uint8_t b) const;
  int32_t ReadTimingKey(const SettingKey& setting);
  // The answer accounting of a line stage (see TransferLine).
  enum class ByteSeen { Stale, InWindow, AfterLine };
  void BeginLedger(const LineStage& stage);
  void Account(uint8_t b, ByteSeen seen, const LineStage& stage, uint32_t dwLine);
  void TakeStale(const LineStage& stage, uint32_t dwLine);
  void AwaitOwed(const LineStage& stage, uint32_t dwLine);
  void QuietWindow(const LineStage& stage, uint32_t dwLine);
  bool WaitPassingGivenUp(uint64_t& windowEnd, uint8_t& b, const char* sFunction);
  bool WaitForEraseReport(uint64_t deadlineMs, uint8_t& b, const LineStage& stage);
  [[noreturn]] void CountOff(const LineStage& stage, uint32_t dwLine, uint8_t b, const char* sWhere);
  void PauseUnlessAborted(uint32_t dwMs, const LineStage& stage, uint32_t dwLine);
  [[noreturn]] void LineAborted(const LineStage& stage, uint32_t dwLine);
  void TransferLine(const std::string& line, uint8_t bType, const LineStage& stage, uint32_t dwLine);
  void SendSection(const LineStage& stage);

  std::string sMeldung;  // scratch for trace texts with values
  std::string sLastAnswer;  // a line's last wrong acknowledgement ("0x15"), "" for none
  bool fReasonNoted_ = false;  // the failure at hand has noted its own reason

  // The ledger of the line stage at hand. Every request sent is owed exactly one answer.
  // Answers the line at hand still owes, oldest first, each with the time until which it
  // is awaited (none yet for the attempt whose window is still open):
  std::deque<std::optional<std::chrono::steady_clock::time_point>> owed_;
  bool fLineTaken_ = false;        // a positive answer to the line at hand has come
  bool fEraseMayFollow_ = false;   // the line at hand is the flash loader's end-of-file line
  uint32_t nGivenUp_ = 0;          // answers of this stage awaited in vain, taken as lost
  uint32_t nRequests_ = 0;         // lines sent in this stage, repeats included
  uint32_t nAnswers_ = 0;          // answers counted for them
  std::optional<uint8_t> bEraseReport_;  // the erase report, when it came before the wait
  // The clock's wait passes over late positive answers of firmware lines given up as lost.
  uint8_t bGivenUpAccept_[2] = {0, 0};
};
