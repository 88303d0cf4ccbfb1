#include "protocol/DownloadQuelt.h"

#include "protocol/FirmwareDownloadQuelt.h"
#include "protocol/PauseScale.h"
#include "serial/Delay.h"
#include "texts/MeldungBox.h"
#include "texts/Texts.h"

#include <cstring>

namespace {
const char kFnFirmwareDownload[] = "TDownloadQuelt::FirmwareDownload";
constexpr int kLateAbortChecks = 10;
constexpr uint32_t kLateAbortStepMs = 100;
}  // namespace

void TDownloadQuelt::FirmwareDownload() {
  try {
    TFirmwareDownloadQuelt engine(pDownloadData);
    try {
      engine.Execute();
    } catch (const E_FirmwareDownloadQuelt& e) {
      if (!pDownloadData->IsLibrary())
        VANTREL_TRACE(pDownloadData->pErrorLog, kFnFirmwareDownload,
                      "ERROR! E_FirmwareDownloadQuelt: " + ErrorName(e.nCode));
      throw E_DownloadQuelt(e.nCode == E_Abbruch ? kDownloadAborted : kDownloadFailed);
    } catch (const E_ComLost& e) {
      // The port has gone: nothing sent now can arrive, so no step is tried again.
      std::string sWhat = e.sWhat;
      if (e.nErrno != 0) sWhat += std::string(": ") + std::strerror(e.nErrno);
      pDownloadData->Fehlergrund.Set(TFirmwareDownloadQuelt::Reason(
          "Schnittstelle", 0, "", E_Error, "die Verbindung zum Adapter ist abgebrochen (" + sWhat + ")",
          "ist er noch eingesteckt?"));
      if (!pDownloadData->IsLibrary())
        VANTREL_TRACE(pDownloadData->pErrorLog, kFnFirmwareDownload, "ERROR! E_ComLost: " + sWhat);
      TMeldungBox(pDownloadData->hWnd).ShowError(Text(TextId::PortLost), Text(TextId::ErrorCaption));
      throw E_DownloadQuelt(kDownloadFailed);
    } catch (const E_ComStopped&) {
      // The abort ended a wait on the line itself: the same end as the engine's own abort.
      if (!pDownloadData->IsLibrary())
        VANTREL_TRACE(pDownloadData->pErrorLog, kFnFirmwareDownload,
                      "ERROR! E_FirmwareDownloadQuelt: " + ErrorName(E_Abbruch));
      throw E_DownloadQuelt(kDownloadAborted);
    }

    pDownloadData->dwProzentFirmware = 100;
    pDownloadData->fUpdate = true;
    // The finished state is held for a second; an abort in it still counts.
    TDelay delay;
    for (int i = 0; i < kLateAbortChecks; ++i) {
      delay.Wait(ProtocolPause(kLateAbortStepMs));
      if (pDownloadData->fAbbruch) throw E_DownloadQuelt(kDownloadAborted);
    }
  } catch (const E_DownloadQuelt&) {
    throw;
  } catch (const std::exception&) {
    throw E_DownloadQuelt(kDownloadFailed);
  }
}
