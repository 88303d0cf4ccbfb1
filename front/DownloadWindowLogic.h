#pragma once
// The download window's logic, without any toolkit: what Start, Abbruch, Ende, a close, the
// keys, the two ticks and the two dialogs do in each state, and what the window shows. It
// owns the download data and the worker of the current run. A face (Qt, Win32) creates its
// controls, forwards every event here and copies View() onto its controls afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "front/PortChoice.h"
#include "front/WindowForm.h"
#include "job/DownloadData.h"

class TFileInfo;
class TThrdDownload;

// Which buttons act now.
struct WindowButtons {
  bool fStart = true, fStop = true, fChangePort = true, fChangeFile = true, fEnd = true, fComDebug = true;
  bool operator==(const WindowButtons& o) const {
    return fStart == o.fStart && fStop == o.fStop && fChangePort == o.fChangePort &&
           fChangeFile == o.fChangeFile && fEnd == o.fEnd && fComDebug == o.fComDebug;
  }
};

// The buttons with whether each acts, in the order a face switches them: those that come on
// first, then those that go off, so that a focused button that goes off hands the focus on to
// one that acts (Start to Abbruch when a run begins), never to one about to go off.
std::vector<std::pair<FormControl, bool>> ButtonStates(const WindowButtons& buttons);

// The keys the window acts on, without any toolkit's key codes: a face names the key and the
// modifiers held, and does with the key what the answer says.
enum class WindowKey { Enter, Escape, F, Other };
struct KeyModifiers {
  bool fAlt = false, fCtrl = false, fShift = false;  // the keypad's Enter is Enter alone
};
enum class KeyAnswer {
  PassOn,  // on to the focused control and the face's own handling, as usual
  Taken,   // nothing else sees it
};
// What a key press does in the window, the same in every face. Enter alone stands for Start
// (Enter()), and is taken whichever control has the focus; Enter with Ctrl, Alt or Shift is
// taken and does nothing, or a dialog manager would press the default button, Start, with it.
// Esc alone is taken: the form has no cancel button, so it closes nothing. Alt+F starts as
// Start does, without the button's trace lines, and goes on to the control.
enum class KeyAction { None, Enter, StartQuietly };
struct KeyEffect {
  KeyAction action;
  KeyAnswer answer;
};
KeyEffect KeyEffectOf(WindowKey key, KeyModifiers modifiers);

// Everything the window shows.
struct WindowView {
  std::string sCaption;
  std::string sStatusLine;     // empty until the first status tick
  std::string sReason;         // why the last run failed, with a next step and the log's place;
                               // that the log cannot be written; "" otherwise
  WindowButtons buttons;       // all on until the first status tick
  uint32_t dwBars[4] = {0, 0, 0, 0};  // Vorbereiten, Pre-Loader, Flash-Loader, Firmware
  std::string sRanges[3];      // pre-loader, flash loader, firmware
  std::string sLinkLabel;
  std::string sPortLabel;      // "COM1:38400,n,8,1: closed"
  std::string sPortDevice;     // the device behind COMn
  std::string sContainerPath;  // the full path; a face elides it to fit
  bool fComDebugShown = false; // the ComDebug button (library build, when the settings say)
};

// What the face does with a close the user asked for.
enum class CloseAnswer { CloseNow, WaitForRunEnd };

// What the face's file dialog starts with.
struct FileDialogSetup {
  std::string sTitle;
  std::string sDefaultSuffix;  // without the dot
  std::string sDirectory;
  std::string sFileName;
  std::vector<std::pair<std::string, std::string>> filters;  // {label, pattern}
};

class DownloadWindowLogic {
 public:
  // `hWnd` is the face's window, the owner of the worker's error boxes.
  DownloadWindowLogic(std::unique_ptr<TDownloadData> data, void* hWnd);
  // Waits for a run that is still going (a face serves the error boxes first: AskRunToEnd,
  // RunHasEnded, ReleaseRun), then tears down like Destroy.
  ~DownloadWindowLogic();
  DownloadWindowLogic(const DownloadWindowLogic&) = delete;
  DownloadWindowLogic& operator=(const DownloadWindowLogic&) = delete;

  const WindowView& View() const { return view_; }
  bool IsLibrary() const { return pDownloadData && pDownloadData->IsLibrary(); }

  // Start (the button; also Enter while Start acts). A worker that still exists: a beep.
  void Start();
  // A key press, seen before any control of the window: does what KeyEffectOf says.
  KeyAnswer KeyDown(WindowKey key, KeyModifiers modifiers);
  // Start when Start acts, otherwise nothing; Enter never stops a run.
  void Enter();
  // Abbruch: asks the run to stop at its next safe point; the window says so at once.
  void Stop();
  // The window's close box, Alt+F4 or Ende. During a run the run is stopped first and the
  // window stays until the status tick that sees its end (StatusTick then says close).
  CloseAnswer Close(int nResult);
  bool Closing() const { return closeResult_.has_value() && ThrdDownload != nullptr; }

  FileDialogSetup BeginFileChoice();
  void EndFileChoice(const std::optional<std::string>& chosen);
  TProfile& BeginPortChoice();
  void EndPortChoice(const std::optional<PortChoice>& chosen);
  // ComDebug (library build): the traffic of the last run into ComDebug.txt in the user's
  // state folder, or a beep.
  void ComDebug();

  // The 10 ms status tick; `nowMs` a steady millisecond count. Returns the result of a close
  // asked for during the run, once the run has ended: the face closes then.
  std::optional<int> StatusTick(uint64_t nowMs);
  // The 100 ms slow tick: the port label, and a repaint asked for.
  void SlowTick();
  // Status line, buttons and port label from the record now.
  void Update();

  // Ending a run before the window goes.
  bool AskRunToEnd();        // false: no run
  bool RunHasEnded() const;  // no worker, or it has finished
  void ReleaseRun();         // joins the worker and closes the port

  // Tear-down: stores the ComDebug switch (library build) and deletes the download data.
  void Destroy(bool fComDebugShown);

  // The fields of the window, named as the form names them.
  std::unique_ptr<TFileInfo> pFileInfo;  // program build only
  std::unique_ptr<TDownloadData> pDownloadData;
  std::unique_ptr<TThrdDownload> ThrdDownload;
  std::optional<int32_t> nLastStatus;  // empty until the first status tick
  std::string sTraceText;

 private:
  void TraceLine(int nLine, const char* sFunction, const std::string& sText);
  void StartWorker();
  void SetComX(uint16_t wCOM, uint32_t dwBaud);
  int32_t ShownStatus() const;
  void UpdateStatus();
  void UpdateButtons();
  void UpdateComX();
  void EndOfRun();
  std::string RunningLine(uint64_t nowMs);

  WindowView view_;
  std::optional<int> closeResult_;  // a close asked for during the run
  bool fStopAsked_ = false;         // Abbruch during the current run
  bool fRunSeenStarted_ = false;    // a tick has seen the current run's "gestartet"
  PhaseWatch phase_;  // the engine's step and how long it has lasted
  uint64_t nowMs_ = 0;
};
