#include "job/DownloadData.h"

#include "platform/process.h"
#include "settings/Convert.h"

namespace {

const char kKeyLastHexFile[] = "LastHexFile";
const char kKeyLogOn[] = "fLogOn";

// Base name of the running executable (the host program inside the library): it names the
// settings section and, in the program build, the log file.
std::string ExecutableBaseName() { return TDateiName(ExecutablePath()).GetName(); }

}  // namespace

int StatusTextId(int32_t nStatus) {
  switch (nStatus) {
    case stBereit: return 6706;
    case stGestartet: return 6705;
    case stBeendet: return 6704;
    case stKeineHexDatei: return 6703;
    case stFehler: return 6702;
    case stAbgebrochen: return 6701;
    default: return 6700;
  }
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
  pQuellDatei = std::make_unique<TDateiName>(pProfile->GetString(kKeyLastHexFile, ""));

  // A switch that is no number leaves the log off and the key as the user wrote it.
  bool fLogOn = false;
  try {
    fLogOn = StrToIntStrict(pProfile->GetString(kKeyLogOn, "0")) != 0;
    pProfile->PutString(kKeyLogOn, fLogOn ? "1" : "0");
  } catch (const std::exception&) {
    fLogOn = false;
  }

  std::string sLogFile = TDateiName(CurrentDirectory() + sName).GetPathWithExt(".log");
  if (!setup.sLogFile.empty()) {
    fLogOn = true;
    sLogFile = setup.sLogFile;
  }
  pErrorLog = std::make_unique<TErrorLog>(fLogOn, sLogFile);

  // The window sets port and rate from the settings afterwards.
  pComDrv = std::make_unique<TComDrv>(1, 9600);
  nStatus = pQuellDatei->GetPath().empty() ? stKeineHexDatei : stBereit;
}

TDownloadData::TDownloadData(const std::string& sLogFileName, const std::string& sHexFileName)
    : eBuild(BuildKind::Library) {
  pProfile = std::make_unique<TProfile>(TProfile::SystemWide(ExecutableBaseName()));
  pQuellDatei = std::make_unique<TDateiName>(sHexFileName);
  if (pQuellDatei->GetPath().empty())
    pQuellDatei = std::make_unique<TDateiName>(pProfile->GetString(kKeyLastHexFile, ""));
  pErrorLog = std::make_unique<TErrorLog>(LibraryLog{}, sLogFileName);
  pComDrv = std::make_unique<TComDrv>(1, 9600);
  pComDrv->fComDebug = true;
  nStatus = pQuellDatei->GetPath().empty() ? stKeineHexDatei : stBereit;
}

TDownloadData::~TDownloadData() {
  if (pDateiRead) {
    pDateiRead->Close();
    pDateiRead.reset();
  }
  pProfile->PutString(kKeyLastHexFile, pQuellDatei->GetPath());
  pComDrv->Close();
}
