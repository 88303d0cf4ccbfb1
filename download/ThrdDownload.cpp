#include "download/ThrdDownload.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "container/ContainerPrepare.h"
#include "platform/file.h"
#include "protocol/DownloadQuelt.h"
#include "protocol/FirmwareDownloadQuelt.h"
#include "texts/Texts.h"

namespace {

// The record's fields of a container section: the sections come in the stages' order, after
// the preparation.
SectionFields SectionFieldsOf(TDownloadData& d, ContainerSectionId id) {
  return d.Section(kDownloadStages[1 + static_cast<int>(id)]);
}

// Closes the container reader when the run ends, however it ends: the reader stays open from
// the scan through every stage, so that the transfer reads the file that was scanned.
class CloseReaderAtEnd {
 public:
  explicit CloseReaderAtEnd(TDownloadData& d) : d_(d) {}
  ~CloseReaderAtEnd() {
    if (d_.pDateiRead) d_.pDateiRead->Close();
    d_.pHeldContainer.reset();
  }
  CloseReaderAtEnd(const CloseReaderAtEnd&) = delete;
  CloseReaderAtEnd& operator=(const CloseReaderAtEnd&) = delete;

 private:
  TDownloadData& d_;
};

const char kFnExecute[] = "TThrdDownload::Execute";
const char kStagePort[] = "Schnittstelle";
const char kStageContainer[] = "fwc-Datei";

FailureReason Reason(const char* sStage, uint32_t dwLine, const std::string& sWhat,
                     const std::string& sNextStep) {
  return TFirmwareDownloadQuelt::Reason(sStage, dwLine, "", E_Error, sWhat, sNextStep);
}

// What to do about a port that would not open; only what fits the failure: asking whether
// the device is there and free misleads for a rate the port does not take.
std::string PortNextStep(uint16_t wStatus) {
  switch (wStatus) {
    case TComDrv::stCannotOpen:
      return "ist sie vorhanden und von keinem anderen Programm belegt?";
    case TComDrv::stNoPort:
      return "bitte unter \u201eCOM\u201c einen Port wählen";
    case TComDrv::stBadBaud:
      return "bitte eine Rate wählen, die die Schnittstelle kennt (z. B. 9600, 38400, 115200)";
    default:
      return "";
  }
}

// Why a port would not open, in the reason's language: the system's own text of the usual
// causes, and what a path is that names no serial port at all (the terminal settings'
// "Inappropriate ioctl for device" would not tell that).
std::string PortErrorText(const std::string& device, int error) {
  switch (error) {
    case ENOENT: return "gibt es nicht";
    case EACCES:
    case EPERM: return "keine Zugriffsrechte";
    case EBUSY:
    case EWOULDBLOCK: return "von einem anderen Programm belegt";
    case ENOTTY:
    case ENXIO:
    case ENODEV:
    case EISDIR: {
      const auto st = device.empty() ? std::nullopt : PathStatus(device);
      if (!st) break;
      if (st->type == FileType::Directory) return "ein Ordner, keine serielle Schnittstelle";
      if (st->type == FileType::Socket) return "ein Socket, keine serielle Schnittstelle";
      if (st->type == FileType::Fifo) return "ein FIFO, keine serielle Schnittstelle";
      if (st->type == FileType::Regular) return "eine Datei, keine serielle Schnittstelle";
      return "ein Gerät, aber keine serielle Schnittstelle";
    }
    default: break;
  }
  return "Systemfehler " + std::to_string(error);
}

// The reason of a preparation that failed, in the words of the other reasons.
FailureReason PrepareReason(const PrepareResult& prepared, const TDownloadData& d) {
  const std::string sFile = d.pQuellDatei->GetPath();
  switch (prepared.text) {
    case TextId::NoReaderMemory:
      return Reason(kStageContainer, 0, "kein Speicher, um die Datei zu lesen", "");
    case TextId::HexFileMissing:
      return Reason(kStageContainer, 0, sFile + " existiert nicht", "ist der Name richtig?");
    case TextId::SourceCannotOpen:
      // A folder, a FIFO or a device is there but is no container.
      if (prepared.sProblem.find("not a regular file") != std::string::npos)
        return Reason(kStageContainer, 0, sFile + " ist keine gewöhnliche Datei",
                      "bitte die fwc-Datei selbst wählen.");
      return Reason(kStageContainer, 0, sFile + " lässt sich nicht öffnen", "ist die Datei lesbar?");
    default:
      break;
  }
  if (!prepared.sGrund.empty()) return Reason(kStageContainer, prepared.dwLine, prepared.sGrund, prepared.sWeiter);
  return Reason(kStageContainer, prepared.dwLine, "die fwc-Datei lässt sich nicht lesen", "");
}

// What would make the download stop in one of its stages, found before the target is woken:
// a stage that fails after the erase leaves the target without firmware.
void RefusalOf(const ContainerInfo& info, TextId& text, FailureReason& reason) {
  const RefusalGrund refusal = FirstDownloadRefusal(info);
  const ContainerSection& pre = info.sections[kPreLoader];
  // The pre-loader step's own words for a container without its section.
  text = pre.dwZeilen == 0 && pre.dwStart == 0 ? TextId::NoPreLoaderData : TextId::HexFileReadError;
  reason = Reason(kStageContainer, refusal.dwLine, "die fwc-Datei ist so nicht ladbar: " + refusal.sGrund,
                  refusal.sWeiter);
}

// The values of a container prepared before the run, as a scan of its own would have left them.
void TakeValues(TDownloadData& d, const ContainerInfo& info) {
  for (int i = 0; i < kContainerSections; ++i) {
    const ContainerSection& s = info.sections[i];
    const SectionFields f = SectionFieldsOf(d, static_cast<ContainerSectionId>(i));
    f.dwStart = s.dwStart;
    f.dwZeilen = s.dwZeilen;
    f.dwMin = s.dwMin;
    f.dwMax = s.dwMax;
    f.sInfo.Set(s.sInfo);
  }
  d.sDevice.Set(info.sDevice);
  d.sVersion.Set(info.sVersion);
  d.sCpuId.Set(info.sCpuId);
  d.sIdentNr.Set(info.sIdentNr);
}

}  // namespace

TThrdDownload::TThrdDownload(TDownloadData* pData, bool fCreateSuspended, std::shared_ptr<const PrepareResult> prepared)
    : pDownloadData(pData), pGiven(std::move(prepared)) {
  pDownloadData->pThrdDownload = this;
  pMeldungBox = std::make_unique<TMeldungBox>(pDownloadData->hWnd);

  // The values of the last run go; nStatus keeps showing its outcome until this run starts.
  TDownloadData& d = *pDownloadData;
  for (DownloadStage stage : kDownloadStages) {
    d.Prozent(stage) = 0;
    if (stage == DownloadStage::Preparing) continue;
    const SectionFields f = d.Section(stage);
    f.dwStart = 0;
    f.dwZeilen = 0;
    f.dwMin = 0;
    f.dwMax = 0;
    f.sInfo.Set("");
  }
  d.sDevice.Set("");
  d.sVersion.Set("");
  d.sCpuId.Set("");
  d.sIdentNr.Set("");
  d.sContainerSha256.Set("");
  d.Fehlergrund.Set(FailureReason{});
  d.fAbbruch = false;
  d.fUpdate = true;

  SetEndBell(d.pUpdateBell);  // the front end sees the end at once, not at its next tick
  if (!fCreateSuspended) Start();
  {
    std::lock_guard<std::mutex> lock(mConstructed);
    fConstructed = true;
  }
  cvConstructed.notify_all();
}

TThrdDownload::~TThrdDownload() {
  Terminate();
  WaitFor();
  if (pDownloadData->pDateiRead) {
    pDownloadData->pDateiRead->Close();
    pDownloadData->pDateiRead.reset();
  }
  pDownloadData->pHeldContainer.reset();
  // The engine of a later run must not reach a thread that is gone.
  ThreadBase* self = this;
  pDownloadData->pThrdDownload.compare_exchange_strong(self, nullptr);
  pMeldungBox.reset();
}

void TThrdDownload::Execute() {
  {
    std::unique_lock<std::mutex> lock(mConstructed);
    cvConstructed.wait(lock, [this] { return fConstructed; });
  }
  try {
    Run();
  } catch (...) {
    // Thread entry: nothing may leave a thread (std::terminate). A failure of the message box
    // itself, or memory running out: still a final status.
    pDownloadData->nStatus = stFehler;
  }
  pDownloadData->fUpdate = true;
}

void TThrdDownload::Fail(const std::string& sText, const FailureReason& reason) {
  pDownloadData->Fehlergrund.Set(reason);
  TraceReason();
  pMeldungBox->ShowError(sText, Text(TextId::ErrorCaption));
  pDownloadData->nStatus = stFehler;
}

// Written before the final status, so that the trace is complete when a front end sees it.
void TThrdDownload::TraceReason() {
  TDownloadData& d = *pDownloadData;
  if (d.IsLibrary()) return;
  const FailureReason reason = d.Fehlergrund.Get();
  if (reason.nCode != E_Ok) VANTREL_TRACE(d.pErrorLog, kFnExecute, "Fehlergrund: " + reason.sText);
}

// Every way out sets the final status last, after any message has been confirmed, so that
// the front end shows the running state for as long as a box is open.
void TThrdDownload::Run() {
  TDownloadData& d = *pDownloadData;
  d.ePhase = DownloadPhase::Preparing;
  d.nStatus = stGestartet;
  d.fUpdate = true;

  // The port comes first, so that a missing port is reported even without a container.
  try {
    d.pComDrv->Open();
  } catch (const std::exception&) {
    std::string sWhat = d.pComDrv->GetStatusText();
    if (!d.pComDrv->sDevice.empty()) sWhat += " (" + d.pComDrv->sDevice + ")";
    if (d.pComDrv->nLastErrno != 0) sWhat += ": " + PortErrorText(d.pComDrv->sDevice, d.pComDrv->nLastErrno);
    Fail(d.pComDrv->GetStatusText(), Reason(kStagePort, 0, sWhat, PortNextStep(d.pComDrv->wStatus)));
    return;
  }

  if (d.pDateiRead) {
    d.pDateiRead->Close();
    d.pDateiRead.reset();
  }
  CloseReaderAtEnd closeReader(d);

  PrepareResult own;
  if (!pGiven) {
    ContainerScanHooks hooks;
    hooks.terminated = [this] { return Terminated(); };
    hooks.percent = [&d](int percent) { d.dwProzentVorbereiten = static_cast<uint32_t>(percent); };
    hooks.sectionStart = [&d](ContainerSectionId id, uint32_t dwStart) { SectionFieldsOf(d, id).dwStart = dwStart; };
    hooks.sectionEnd = [&d](ContainerSectionId id, const ContainerSection& s) {
      const SectionFields f = SectionFieldsOf(d, id);
      f.dwZeilen = s.dwZeilen;
      f.dwMin = s.dwMin;
      f.dwMax = s.dwMax;
      f.sInfo.Set(s.sInfo);
      d.fUpdate = true;  // the range shows while the scan still runs
    };
    hooks.header = [&d](const std::string& key, const std::string& value) {
      if (key == kHeaderDevice) d.sDevice.Set(value);
      else if (key == kHeaderVersion) d.sVersion.Set(value);
      else if (key == kHeaderCpuId) d.sCpuId.Set(value);
      else if (key == kHeaderIdentNr) d.sIdentNr.Set(value);
    };
    own = PrepareContainer(d.pQuellDatei->GetPath(), d.pDateiRead, hooks, [&d] { d.fUpdate = true; });
  } else if (pGiven->outcome != PrepareOutcome::Terminated) {
    // Prepared once for the station: the same values, the same verdict, the same copy.
    // The preparation bar shows how far that scan got (its front end's business).
    TakeValues(d, pGiven->info);
    d.fUpdate = true;
  }
  const PrepareResult& prepared = pGiven ? *pGiven : own;
  const ContainerInfo& info = prepared.info;  // what the refusals are judged on
  d.sContainerSha256.Set(prepared.sSha256);
  if (prepared.outcome == PrepareOutcome::Terminated) {
    d.nStatus = stAbgebrochen;
    return;
  }
  if (prepared.outcome == PrepareOutcome::Failed) {
    Fail(Text(prepared.text), PrepareReason(prepared, d));
    return;
  }
  if (!DownloadRefusals(info).empty()) {
    TextId text;
    FailureReason reason;
    RefusalOf(info, text, reason);
    Fail(Text(text), reason);
    return;
  }
  d.pHeldContainer = prepared.held;

  try {
    TDownloadQuelt download(pDownloadData);
    download.FirmwareDownload();
    d.nStatus = stBeendet;
  } catch (const E_DownloadQuelt& e) {
    // The engine has shown its own messages already, where it has any, and kept its reason.
    if (e.nCode != kDownloadAborted) TraceReason();
    d.nStatus = e.nCode == kDownloadAborted ? stAbgebrochen : stFehler;
  } catch (const std::exception& e) {
    // Only the program build shows what the class library had to say.
    const std::string sMessage = e.what();
    if (!d.IsLibrary() && !sMessage.empty()) pMeldungBox->ShowError(sMessage, Text(TextId::ErrorCaption));
    d.nStatus = stFehler;
  } catch (...) {
    // The thread's own boundary: whatever a host's code threw through the box hook, the run
    // still ends with a final status the front end waits for.
    d.nStatus = stFehler;
  }
}
