#include "job/DownloadData.h"

#include <optional>
#include <stdexcept>

#include "platform/process.h"
#include "settings/Convert.h"

namespace {


// Base name of the running executable (the host program inside the library): it names the
// settings section and, in the program build, the log file.
// A container named relative to the folder of one run must still be found from another.
std::string AbsolutePath(const std::string& sPath) {
  if (sPath.empty() || sPath[0] == '/') return sPath;
  std::string sRelative = sPath;
  while (sRelative.compare(0, 2, "./") == 0) sRelative.erase(0, 2);
  return CurrentDirectory() + sRelative;
}

}  // namespace

TextId StatusTextId(int32_t nStatus) {
  switch (nStatus) {
    case stBereit: return TextId::StatusReady;
    case stGestartet: return TextId::StatusStarted;
    case stBeendet: return TextId::StatusFinished;
    case stKeineHexDatei: return TextId::StatusNoHexFile;
    case stFehler: return TextId::StatusFailed;
    case stAbgebrochen: return TextId::StatusAborted;
    default: return TextId::StatusUnknown;
  }
}

TextId StageTextId(DownloadStage stage) {
  switch (stage) {
    case DownloadStage::Preparing: return TextId::Preparing;
    case DownloadStage::PreLoader: return TextId::PreLoader;
    case DownloadStage::FlashLoader: return TextId::FlashLoader;
    case DownloadStage::Firmware: break;
  }
  return TextId::Firmware;
}

std::atomic<uint32_t>& TDownloadData::Prozent(DownloadStage stage) {
  switch (stage) {
    case DownloadStage::Preparing: return dwProzentVorbereiten;
    case DownloadStage::PreLoader: return dwProzentPreLoader;
    case DownloadStage::FlashLoader: return dwProzentFlashLoader;
    case DownloadStage::Firmware: break;
  }
  return dwProzentFirmware;
}

SectionFields TDownloadData::Section(DownloadStage stage) {
  switch (stage) {
    case DownloadStage::Preparing: break;
    case DownloadStage::PreLoader:
      return {dwStartPreLoader, dwZeilenPreLoader, dwMinPreLoader, dwMaxPreLoader, sInfoPreLoader};
    case DownloadStage::FlashLoader:
      return {dwStartFlashLoader, dwZeilenFlashLoader, dwMinFlashLoader, dwMaxFlashLoader, sInfoFlashLoader};
    case DownloadStage::Firmware:
      return {dwStartFirmware, dwZeilenFirmware, dwMinFirmware, dwMaxFirmware, sInfoFirmware};
  }
  throw std::invalid_argument("the preparation has no section");
}

bool RefreshStep(TDownloadData& data) {
  // The worker stores its values before it sets fUpdate; clearing first means that a change
  // made while the front end repaints shows on the next tick.
  const bool repaint = data.fUpdate.exchange(false);
  if (!data.pComDrv->IsOpen()) data.fVerbunden = false;
  return repaint;
}

TDownloadData::TDownloadData(const ProgramSetup& setup) : eBuild(BuildKind::Program) {
  const std::string sName = ExecutableBaseName();
  pProfile = setup.pProfile ? std::make_unique<TProfile>(*setup.pProfile)
                            : std::make_unique<TProfile>(sName, setup.sIniFile);
  pQuellDatei = std::make_unique<TDateiName>(pProfile->GetWholeString(kSettingLastHexFile.sKey, kSettingLastHexFile.sDefault));

  // A switch that is no number leaves the log off and the key as the user wrote it.
  std::optional<bool> fLogSwitch;
  try {
    fLogSwitch = StrToIntStrict(pProfile->GetString(kSettingLogOn)) != 0;
  } catch (const std::exception&) {
  }

  // Unnamed, the log is the user's state folder's: "vcli.2.0" keeps it in "vcli.2.log" there.
  if (!setup.sLogFile.empty()) {
    pErrorLog = std::make_unique<TErrorLog>(true, setup.sLogFile);
  } else if (setup.fLogOnlyWhenNamed) {
    pErrorLog = std::make_unique<TErrorLog>(NoLogFile{});
  } else {
    pErrorLog = std::make_unique<TErrorLog>(fLogSwitch.value_or(false), "");
  }
  // The log first, so that it can tell of a settings file that refuses this first write.
  TraceSettingsFailures();
  if (fLogSwitch) pProfile->PutString(kSettingLogOn.sKey, *fLogSwitch ? "1" : "0");

  // The window sets port and rate from the settings afterwards.
  pComDrv = std::make_unique<TComDrv>(1, 9600);
  pComDrv->pStop = &fAbbruch;  // Abbruch ends a wait on the line, whatever the driver does
  nStatus = pQuellDatei->GetPath().empty() ? stKeineHexDatei : stBereit;
}

TDownloadData::TDownloadData(const std::string& sLogFileName, const std::string& sHexFileName)
    : eBuild(BuildKind::Library) {
  pProfile = std::make_unique<TProfile>(TProfile::SystemWide(ExecutableBaseName()));
  pQuellDatei = std::make_unique<TDateiName>(sHexFileName);
  if (pQuellDatei->GetPath().empty())
    pQuellDatei = std::make_unique<TDateiName>(pProfile->GetWholeString(kSettingLastHexFile.sKey, kSettingLastHexFile.sDefault));
  pErrorLog = std::make_unique<TErrorLog>(LibraryLog{}, sLogFileName);
  TraceSettingsFailures();
  pComDrv = std::make_unique<TComDrv>(1, 9600);
  pComDrv->pStop = &fAbbruch;
  pComDrv->fComDebug = true;
  nStatus = pQuellDatei->GetPath().empty() ? stKeineHexDatei : stBereit;
}

TDownloadData::~TDownloadData() {
  if (pDateiRead) {
    pDateiRead->Close();
    pDateiRead.reset();
  }
  pProfile->PutString(kSettingLastHexFile.sKey, AbsolutePath(pQuellDatei->GetPath()));
  // The settings may outlive this record (a station's are written back after its records are
  // gone): a later write failure must not reach this record's trace.
  pProfile->SetWriteFailureHandler(nullptr);
  pComDrv->Close();
}

void TDownloadData::TraceSettingsFailures() {
  pProfile->SetWriteFailureHandler([this](const std::string& sMessage) {
    VANTREL_TRACE(pErrorLog, "TProfile::PutString", "ERROR! " + sMessage);
  });
}

std::string PhaseWords(DownloadPhase phase) {
  switch (phase) {
    case DownloadPhase::Reset: return Text(TextId::PhaseReset);
    case DownloadPhase::Erase: return Text(TextId::PhaseErase);
    default: return "";
  }
}

void PhaseWatch::Tick(bool fRunning, DownloadPhase phase, uint64_t nowMs) {
  if (fRunning != fRunning_ || phase != phase_) sinceMs_ = nowMs;
  fRunning_ = fRunning;
  phase_ = phase;
}

void PhaseWatch::Tick(const TDownloadData& data, uint64_t nowMs) {
  Tick(data.nStatus == stGestartet, data.ePhase, nowMs);
}

std::string PhaseWatch::Line(uint64_t nowMs) const {
  const std::string words = fRunning_ ? PhaseWords(phase_) : std::string();
  if (words.empty()) return words;
  const uint64_t seconds = nowMs >= sinceMs_ ? (nowMs - sinceMs_) / 1000 : 0;
  return words + " " + std::to_string(seconds) + " s";
}
