#include "front/DownloadWindowLogic.h"

#include <cstdio>

#include "download/ThrdDownload.h"
#include "platform/file.h"
#include "platform/notice.h"
#include "serial/PortName.h"
#include "settings/Convert.h"
#include "settings/ErrorLog.h"
#include "settings/FileInfo.h"
#include "texts/Texts.h"

namespace {

// The source name the window's trace lines carry, as the original form's did.
const char kTraceSource[] = "DlgDownload.cpp";

bool IsFinal(int32_t nStatus) { return nStatus >= stBeendet && nStatus <= stAbgebrochen; }

}  // namespace

DownloadWindowLogic::DownloadWindowLogic(std::unique_ptr<TDownloadData> data, void* hWnd)
    : pDownloadData(std::move(data)) {
  TDownloadData& d = *pDownloadData;
  d.hWnd = hWnd;

  view_.sCaption = Text(TextId::WindowTitle);
  if (!IsLibrary()) {
    pFileInfo = std::make_unique<TFileInfo>();
    view_.sCaption += "  [" + pFileInfo->GetInfo(3) + "]";
  }
  view_.sLinkLabel = Text(TextId::NotLinked);
  view_.sContainerPath = d.pQuellDatei->GetPath();

  TProfile& profile = *d.pProfile;
  const std::string sComX = profile.GetString(kSettingComX);
  // The program takes "ComX" only as a whole integer (also "$2", "0x2"); the library reads
  // its leading digits, as it does for every other number.
  const int32_t nComX = IsLibrary() ? StrToIntLenient(sComX) : StrToIntStrictOr0(sComX);
  const int32_t nBaud = StrToIntLenient(profile.GetString(kSettingBaud));
  SetComX(static_cast<uint16_t>(nComX), static_cast<uint32_t>(nBaud));

  if (IsLibrary()) {
    view_.fComDebugShown = StrToIntLenient(profile.GetString(kSettingShowComDebugButton)) != 0;
    profile.PutString(kSettingShowComDebugButton.sKey, view_.fComDebugShown ? "1" : "0");
  }
  // The status line and the buttons wait for the first status tick.
}

DownloadWindowLogic::~DownloadWindowLogic() {
  if (AskRunToEnd()) ReleaseRun();
  if (pDownloadData) Destroy(view_.fComDebugShown);
}

void DownloadWindowLogic::Destroy(bool fComDebugShown) {
  if (!pDownloadData) return;
  if (AskRunToEnd()) ReleaseRun();
  if (IsLibrary()) pDownloadData->pProfile->PutString(kSettingShowComDebugButton.sKey, fComDebugShown ? "1" : "0");
  pDownloadData.reset();  // stores the container name, closes the port
  pFileInfo.reset();
}

void DownloadWindowLogic::TraceLine(int nLine, const char* sFunction, const std::string& sText) {
  if (IsLibrary()) return;
  pDownloadData->pErrorLog->Trace(kTraceSource, std::to_string(nLine), sFunction, sText);
}

// The port number also chooses the device: ComDevice<n> of the settings, else /dev/ttyS<n-1>.
void DownloadWindowLogic::SetComX(uint16_t wCOM, uint32_t dwBaud) {
  TComDrv& drv = *pDownloadData->pComDrv;
  TProfile& profile = *pDownloadData->pProfile;
  drv.wCOM = wCOM;
  drv.dwBaud = dwBaud;
  drv.sDevice = ComDevicePath(wCOM, [&profile](const std::string& key) { return profile.GetString(key, ""); });
}

void DownloadWindowLogic::Update() {
  UpdateStatus();
  UpdateButtons();
  UpdateComX();
}

int32_t DownloadWindowLogic::ShownStatus() const {
  const int32_t nStatus = pDownloadData->nStatus;
  // From Start until the worker has begun its run, the record still holds the last run's
  // status: the window shows the new run from the moment it is started.
  if (ThrdDownload && !fRunSeenStarted_ && nStatus != stGestartet && !ThrdDownload->Finished()) return stGestartet;
  return nStatus;
}

void DownloadWindowLogic::UpdateStatus() {
  TDownloadData& d = *pDownloadData;
  const int32_t nStatus = ShownStatus();
  view_.sReason.clear();
  if (ThrdDownload && (Closing() || fStopAsked_)) {
    view_.sStatusLine = Text(TextId::Stopping);
  } else if (nStatus == stGestartet) {
    view_.sStatusLine = RunningLine(nowMs_);
  } else {
    view_.sStatusLine = Text(StatusTextId(nStatus));
    // The one sentence the worker or the engine kept, so that nobody needs the trace log; the
    // log's place after it, for whoever is asked for the log all the same.
    if (nStatus == stFehler && !ThrdDownload) {
      view_.sReason = d.Fehlergrund.Get().sText;
      if (d.pErrorLog->IsOn() && d.pErrorLog->Exists())
        view_.sReason += (view_.sReason.empty() ? "" : " ") + Text(TextId::LogPlace) + " " + d.pErrorLog->FileName();
    }
  }
  // A log that cannot be written is said as soon as it is known, not found missing after a
  // failed run; a failed run's own reason goes first.
  if (view_.sReason.empty() && d.pErrorLog->IsOn()) {
    if (const std::string why = d.pErrorLog->Failure(); !why.empty())
      view_.sReason = Text(TextId::LogNotWritable) + " " + d.pErrorLog->FileName() + " (" + why + ")";
  }
}

std::string DownloadWindowLogic::RunningLine(uint64_t nowMs) {
  std::string line = Text(TextId::StatusStarted);
  const std::string sPhase = phase_.Line(nowMs);
  if (!sPhase.empty()) line += ": " + sPhase;
  return line;
}

void DownloadWindowLogic::UpdateButtons() {
  WindowButtons& b = view_.buttons;
  if (ThrdDownload && (Closing() || fStopAsked_)) {
    // The stop is taken: nothing acts any more until the run has ended.
    b = WindowButtons{false, false, false, false, false, false};
    return;
  }
  const int32_t nStatus = ShownStatus();
  const bool fRunning = nStatus == stGestartet;
  const bool fIdle = nStatus == stBereit || IsFinal(nStatus) || nStatus == stKeineHexDatei;
  b.fStart = fIdle;
  b.fStop = fRunning;
  b.fChangePort = fIdle;
  b.fChangeFile = fIdle;
  b.fEnd = !fRunning;
  b.fComDebug = true;
}

void DownloadWindowLogic::UpdateComX() {
  const TComDrv& drv = *pDownloadData->pComDrv;
  view_.sPortLabel = drv.GetStatusText();
  view_.sPortDevice = drv.sDevice;
}

void DownloadWindowLogic::Start() {
  TraceLine(144, "TFormDownload::ButtonStartClick", "--> Entry");
  TraceLine(145, "TFormDownload::ButtonStartClick", pDownloadData->pComDrv->GetStatusText());
  if (ThrdDownload) {
    Beep();
    return;
  }
  StartWorker();
  TraceLine(152, "TFormDownload::ButtonStartClick", "<-- Exit");
}

void DownloadWindowLogic::StartWorker() {
  if (ThrdDownload) {
    Beep();
    return;
  }
  fStopAsked_ = false;
  fRunSeenStarted_ = false;
  ThrdDownload = std::make_unique<TThrdDownload>(pDownloadData.get(), false);
  Update();
}

KeyEffect KeyEffectOf(WindowKey key, KeyModifiers m) {
  const bool fAlone = !m.fAlt && !m.fCtrl && !m.fShift;
  switch (key) {
    case WindowKey::Enter: return {fAlone ? KeyAction::Enter : KeyAction::None, KeyAnswer::Taken};
    case WindowKey::Escape: return {KeyAction::None, fAlone ? KeyAnswer::Taken : KeyAnswer::PassOn};
    case WindowKey::F: return {m.fAlt ? KeyAction::StartQuietly : KeyAction::None, KeyAnswer::PassOn};
    default: return {KeyAction::None, KeyAnswer::PassOn};
  }
}

KeyAnswer DownloadWindowLogic::KeyDown(WindowKey key, KeyModifiers modifiers) {
  const KeyEffect effect = KeyEffectOf(key, modifiers);
  if (effect.action == KeyAction::Enter) Enter();
  if (effect.action == KeyAction::StartQuietly) StartWorker();
  return effect.answer;
}

std::vector<std::pair<FormControl, bool>> ButtonStates(const WindowButtons& b) {
  return {{FormControl::ButtonStart, b.fStart},          {FormControl::ButtonStop, b.fStop},
          {FormControl::ButtonEditComX, b.fChangePort},  {FormControl::ButtonQuellDateiAendern, b.fChangeFile},
          {FormControl::ButtonEnde, b.fEnd},             {FormControl::ButtonComDebugInfo, b.fComDebug}};
}

void DownloadWindowLogic::Enter() {
  if (view_.buttons.fStart && !ThrdDownload) Start();
}

void DownloadWindowLogic::Stop() {
  TraceLine(158, "TFormDownload::ButtonStopClick", "--> Entry");
  if (ThrdDownload) {
    pDownloadData->fAbbruch = true;
    ThrdDownload->Terminate();
    fStopAsked_ = true;
    UpdateStatus();
    UpdateButtons();
  }
  TraceLine(163, "TFormDownload::ButtonStopClick", "<-- Exit");
}

CloseAnswer DownloadWindowLogic::Close(int nResult) {
  if (ThrdDownload) {
    closeResult_ = nResult;
    pDownloadData->fAbbruch = true;
    ThrdDownload->Terminate();
    UpdateStatus();  // shows at once that the close was taken
    UpdateButtons();
    return CloseAnswer::WaitForRunEnd;
  }
  closeResult_.reset();
  return CloseAnswer::CloseNow;
}

FileDialogSetup DownloadWindowLogic::BeginFileChoice() {
  TraceLine(206, "TFormDownload::ButtonQuellDateiAendernClick", "--> Entry");
  FileDialogSetup setup;
  setup.sTitle = Text(TextId::ChooseHexFile);
  setup.sDefaultSuffix = Text(TextId::ContainerExtension);
  if (!setup.sDefaultSuffix.empty() && setup.sDefaultSuffix[0] == '.') setup.sDefaultSuffix.erase(0, 1);
  setup.sDirectory = pDownloadData->pQuellDatei->GetDir();
  setup.sFileName = pDownloadData->pQuellDatei->GetFileName();
  setup.filters = {{Text(TextId::FilterContainer), Text(TextId::FilterContainerPattern)},
                   {Text(TextId::FilterAll), Text(TextId::FilterAllPattern)}};
  return setup;
}

void DownloadWindowLogic::EndFileChoice(const std::optional<std::string>& chosen) {
  const char* const kFunction = "TFormDownload::ButtonQuellDateiAendernClick";
  if (chosen) {
    pDownloadData->pQuellDatei = std::make_unique<TDateiName>(*chosen);
    view_.sContainerPath = pDownloadData->pQuellDatei->GetPath();
    Update();
    TraceLine(216, kFunction, view_.sContainerPath);
  }
  TraceLine(218, kFunction, "<-- Exit");
}

TProfile& DownloadWindowLogic::BeginPortChoice() {
  TraceLine(223, "TFormDownload::ButtonEditComXClick", "--> Entry");
  return *pDownloadData->pProfile;
}

void DownloadWindowLogic::EndPortChoice(const std::optional<PortChoice>& chosen) {
  const char* const kFunction = "TFormDownload::ButtonEditComXClick";
  if (chosen) {
    SetComX(chosen->wCOM, chosen->dwBaud);
    Update();
    char text[64];
    std::snprintf(text, sizeof text, "wCOM=%u dwBaud=%lu", static_cast<unsigned>(chosen->wCOM),
                  static_cast<unsigned long>(chosen->dwBaud));
    sTraceText = text;
    TraceLine(231, kFunction, sTraceText);
  }
  TraceLine(234, kFunction, "<-- Exit");
}

void DownloadWindowLogic::ComDebug() {
  // The worker appends to the record while a run goes on; it is read only between runs.
  const TComDrv* pComDrv = pDownloadData ? pDownloadData->pComDrv.get() : nullptr;
  if (!pComDrv || pComDrv->sComDebug.empty() || ThrdDownload) {
    Beep();
    return;
  }
  // Where a standard user may write: the host's current folder is often its program folder.
  // The bytes as they went and came, a CR LF of a line as it stood on the wire.
  const std::string path = UserStateFile("ComDebug.txt");
  MakeParentDirectories(path);
  const std::string& record = pComDrv->sComDebug;
  File file = File::Open(path, OpenMode::Append);
  if (!file.IsOpen() || !file.Truncate(0) || !file.WriteAll(record.data(), record.size()) || !file.Close()) Beep();
}

void DownloadWindowLogic::EndOfRun() {
  ThrdDownload.reset();  // the run has set its final status; this waits for its last steps
  pDownloadData->pComDrv->Close();
  fStopAsked_ = false;
}

std::optional<int> DownloadWindowLogic::StatusTick(uint64_t nowMs) {
  nowMs_ = nowMs;
  TDownloadData& data = *pDownloadData;
  // A finished worker ends the run also when the status is back at the value last shown: a
  // run stopped right after Start can go from "abgebrochen" to "gestartet" and back between
  // two ticks. Asked before the status is read, which the worker sets before it finishes.
  const bool fWorkerDone = ThrdDownload && ThrdDownload->Finished();
  const int32_t nStatus = data.nStatus;

  phase_.Tick(data, nowMs);

  if (!nLastStatus || *nLastStatus != nStatus || fWorkerDone) {
    nLastStatus = nStatus;
    if (nStatus == stGestartet && ThrdDownload) fRunSeenStarted_ = true;
    // A final status ends the run only once this run has been seen going, or its worker has
    // finished: right after Start the status is still the last run's, and deleting the new
    // worker would wait for its whole run.
    if (fWorkerDone || (IsFinal(nStatus) && (fRunSeenStarted_ || !ThrdDownload))) {
      const bool fHadWorker = ThrdDownload != nullptr;
      EndOfRun();
      if (fHadWorker) nLastStatus = data.nStatus.load();  // the status the ended run left
    }
    Update();
  } else if (ShownStatus() == stGestartet) {
    UpdateStatus();  // the seconds of a step that moves no bar
  }

  if (RefreshStep(data)) {
    view_.dwBars[0] = data.dwProzentVorbereiten;
    view_.dwBars[1] = data.dwProzentPreLoader;
    view_.dwBars[2] = data.dwProzentFlashLoader;
    view_.dwBars[3] = data.dwProzentFirmware;
    view_.sRanges[0] = data.sInfoPreLoader.Get();
    view_.sRanges[1] = data.sInfoFlashLoader.Get();
    view_.sRanges[2] = data.sInfoFirmware.Get();
  }
  view_.sLinkLabel = Text(data.fVerbunden ? TextId::Linked : TextId::NotLinked);

  if (closeResult_ && !ThrdDownload) return closeResult_;
  return std::nullopt;
}

void DownloadWindowLogic::SlowTick() {
  UpdateComX();
  pDownloadData->fUpdate = true;
}

bool DownloadWindowLogic::AskRunToEnd() {
  if (!ThrdDownload) return false;
  pDownloadData->fAbbruch = true;
  ThrdDownload->Terminate();
  return true;
}

bool DownloadWindowLogic::RunHasEnded() const { return !ThrdDownload || ThrdDownload->Finished(); }

void DownloadWindowLogic::ReleaseRun() {
  if (ThrdDownload) EndOfRun();
}
