/*
 * Runs a modal dialog whose state lives in logic_. WM_INITDIALOG builds the logic from data_, then
 * FormCreate() lays out the controls and starts two timers. From then on keys arrive through a
 * thread hook, clicks and ticks through DialogProc(); they are passed to logic_, and Show() copies
 * the resulting view into the controls. WM_DESTROY clears hwnd_, which turns later calls of Show()
 * and Command() into no-ops. logic_ outlives the dialog, so the destructor can still end a running
 * worker while it serves this thread's messages.
 */
#include "ui/win32/DownloadWindow.h"

#include <commctrl.h>
#include <commdlg.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "texts/Texts.h"
#include "ui/win32/Layout.h"
#include "ui/win32/Placement.h"
#include "ui/win32/PortDialog.h"
#include "ui/win32/Wide.h"
#include "ui/win32/resource.h"

namespace {

constexpr UINT_PTR kStatusTimer = 1;  // kStatusTickMs
constexpr UINT_PTR kSlowTimer = 2;    // kSlowTickMs
constexpr COLORREF kReasonColour = RGB(0xa0, 0x10, 0x10);

// The hook procedure gets no pointer of its own, so it finds its window here. RunModal() saves the
// previous value and puts it back, which lets windows on one thread nest.
thread_local Win32DownloadWindow* t_window = nullptr;  // the newest window of this thread

std::wstring WindowText(HWND control) {
  const int n = GetWindowTextLengthW(control);
  // One character more than the length, for the terminating null that GetWindowTextW() writes; the
  // resize below cuts the text to what was really copied.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(control, &text[0], n + 1);
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  return text;
}

// Setting an equal text would still repaint the control, and Show() runs on every tick.
void SetIfDiffers(HWND control, const std::wstring& text) {
  if (control && WindowText(control) != text) SetWindowTextW(control, text.c_str());
}

// Reads the control's own style bit. IsWindowVisible() would also demand a visible parent and so
// report false once the dialog itself is hidden.
bool Visible(HWND control) { return (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

WindowKey KeyOf(WPARAM virtualKey) {
  switch (virtualKey) {
    case VK_RETURN: return WindowKey::Enter;
    case VK_ESCAPE: return WindowKey::Escape;
    case 'F': return WindowKey::F;
    default: return WindowKey::Other;
  }
}

}  // namespace

Win32DownloadWindow::Win32DownloadWindow(HINSTANCE resources, const DataMaker& makeData)
    : resources_(resources), data_(makeData()) {
  // The classes must be registered before the dialog is created, because a template with an
  // unknown control class fails as a whole.
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
}

Win32DownloadWindow::~Win32DownloadWindow() {
  // The run has to end first, since the steps below take away the logic it belongs to.
  // fComDebugShown_ was saved in WM_DESTROY; the button no longer exists here.
  EndRunAndWait();
  if (logic_) logic_->Destroy(fComDebugShown_);
  logic_.reset();
  if (reasonBrush_) DeleteObject(reasonBrush_);
}

INT_PTR Win32DownloadWindow::RunModal(HWND owner) {
  previousOnThread_ = t_window;
  t_window = this;
  // The dialog manager's loop passes every message through this thread's filter first.
  hook_ = SetWindowsHookExW(WH_MSGFILTER, MessageFilter, nullptr, GetCurrentThreadId());
  const INT_PTR result = DialogBoxParamW(resources_, MAKEINTRESOURCEW(IDD_DOWNLOAD), owner, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
  if (hook_) UnhookWindowsHookEx(hook_);
  hook_ = nullptr;
  t_window = previousOnThread_;
  // Without logic_ the dialog did not get through WM_INITDIALOG, so the result is -1 whatever the
  // dialog manager returned.
  return logic_ ? result : -1;
}

LRESULT CALLBACK Win32DownloadWindow::MessageFilter(int code, WPARAM wParam, LPARAM lParam) {
  // A nonzero return uses the message up: the dialog manager neither translates nor dispatches it.
  if (code >= 0 && t_window && lParam && t_window->PreviewKey(*reinterpret_cast<const MSG*>(lParam))) return 1;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool Win32DownloadWindow::PreviewKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  // The hook also sees the keys of message boxes and other modal dialogs on this thread. Comparing
  // the top-level window keeps them from reaching this form; in the port dialog just a plain Enter
  // is looked at.
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  HWND portDialog = OpenPortDialog();
  if (portDialog && root == portDialog) {
    return msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && PortDialogEnter(portDialog);
  }
  if (!hwnd_ || !logic_ || root != hwnd_) return false;
  const KeyModifiers held{(msg.lParam & (1L << 29)) != 0,  // the context code: Alt is held
                          GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0};
  bool taken = false;
  // An exception must not leave through the hook procedure into the system's message loop. If
  // KeyDown() throws, taken is still false and the key goes on to the dialog manager.
  try {
    taken = logic_->KeyDown(KeyOf(msg.wParam), held) == KeyAnswer::Taken;
    Show();
  } catch (const std::exception& e) {
    MessageBoxW(hwnd_, Wide(e.what()).c_str(), L"Vantrel", MB_OK | MB_ICONERROR);
  }
  return taken;
}

INT_PTR CALLBACK Win32DownloadWindow::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Win32DownloadWindow* self;
  // The pointer given to DialogBoxParamW() arrives with this message alone, so it is stored in the
  // dialog for later ones. hwnd_ must be set before Handle() runs, because FormCreate() works with
  // it.
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<Win32DownloadWindow*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->hwnd_ = hwnd;
  } else {
    self = reinterpret_cast<Win32DownloadWindow*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  // Some messages, WM_SETFONT for one, come before WM_INITDIALOG, while the stored pointer is
  // still null.
  if (!self) return FALSE;
  try {
    return self->Handle(msg, wParam, lParam);
  } catch (const std::exception& e) {
    // A handler's failure is shown, as the original framework showed it; it never unwinds
    // through the dialog manager.
    MessageBoxW(hwnd, Wide(e.what()).c_str(), L"Vantrel", MB_OK | MB_ICONERROR);
  } catch (...) {
    MessageBoxW(hwnd, L"", L"Vantrel", MB_OK | MB_ICONERROR);
  }
  return TRUE;
}

INT_PTR Win32DownloadWindow::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      try {
        // Takes data_ over. If this throws, logic_ stays null, which is how RunModal() recognises
        // the failure.
        logic_ = std::make_unique<DownloadWindowLogic>(std::move(data_), hwnd_);
      } catch (...) {
        EndDialog(hwnd_, -1);
        return TRUE;
      }
      notice_.SetOwner(hwnd_);
      FormCreate();
      return FALSE;  // the focus is set: Start
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == 0) Command(LOWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      CloseRequested(IDCANCEL);
      return TRUE;
    case WM_TIMER:
      if (!fReady_ || !logic_) return TRUE;
      if (wParam == kStatusTimer) {
        // The timer is set again after the work is done, so the interval counts from the end of
        // one tick to the start of the next.
        KillTimer(hwnd_, kStatusTimer);  // ticks never overlap
        const std::optional<int> closeNow = logic_->StatusTick(GetTickCount64());
        Show();
        SetTimer(hwnd_, kStatusTimer, kStatusTickMs, nullptr);
        // Here a close that had to wait for the run is completed, with the result the logic hands
        // back.
        if (closeNow) EndDialog(hwnd_, *closeNow);
      } else if (wParam == kSlowTimer) {
        logic_->SlowTick();
        Show();
      }
      return TRUE;
    case WM_CTLCOLORSTATIC:
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == IDC_FEHLERGRUND) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kReasonColour);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        // Windows uses the returned brush after this handler has ended, so it is made once, kept
        // in the member and deleted in the destructor.
        if (!reasonBrush_) reasonBrush_ = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(reasonBrush_);
      }
      return FALSE;
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      // Just the position is taken from the suggested rectangle; the size is left to Place().
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      Place();
      return TRUE;
    }
    case WM_DESTROY:
      KillTimer(hwnd_, kStatusTimer);
      KillTimer(hwnd_, kSlowTimer);
      fReady_ = false;
      // WM_DESTROY reaches the dialog before its child windows are destroyed, so the button can
      // still be asked. The destructor passes the value on to the logic.
      fComDebugShown_ = Visible(GetDlgItem(hwnd_, IDC_COMDEBUG));
      notice_.SetOwner(nullptr);
      hwnd_ = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

// Runs at creation and again after a DPI change. The text labels come second, because their size
// is measured with the font the dialog has by then.
void Win32DownloadWindow::Place() {
  PlaceControls(hwnd_, DownloadWindowPlaces(), kWindowWidth, kWindowHeight);
  // Labels whose size follows their text are sized again for the new font size.
  for (const ControlSpec& spec : DownloadFormControls())
    if (spec.kind == ControlKind::TextLabel) {
      const int id = ResourceId(spec.id);
      SetAutoSizeText(id, Utf8(WindowText(GetDlgItem(hwnd_, id))));
    }
}

void Win32DownloadWindow::FormCreate() {
  const WindowView& view = logic_->View();
  Place();
  SendDlgItemMessageW(hwnd_, IDC_STATUSBAR, SB_SIMPLE, FALSE, 0);
  // A right edge of -1 stretches the status bar's single part to the end of the window.
  int edge = -1;
  SendDlgItemMessageW(hwnd_, IDC_STATUSBAR, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&edge));
  for (int id : {IDC_BAR_VORBEREITEN, IDC_BAR_PRELOADER, IDC_BAR_FLASHLOADER, IDC_BAR_FIRMWARE}) {
    SendDlgItemMessageW(hwnd_, id, PBM_SETRANGE32, 0, 100);
    SendDlgItemMessageW(hwnd_, id, PBM_SETPOS, 0, 0);
  }
  HICON icon = LoadIconW(resources_, MAKEINTRESOURCEW(IDI_VANTREL));
  if (icon) {
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  SetWindowTextW(hwnd_, Wide(view.sCaption).c_str());
  for (const ControlSpec& spec : DownloadFormControls()) {
    if (spec.kind == ControlKind::TextLabel) {
      SetAutoSizeText(ResourceId(spec.id), Text(spec.caption));
    } else if (spec.kind == ControlKind::Button || spec.kind == ControlKind::Group || spec.kind == ControlKind::Label) {
      SetText(ResourceId(spec.id), Text(spec.caption));
    }
  }
  ShowWindow(GetDlgItem(hwnd_, IDC_COMDEBUG), view.fComDebugShown ? SW_SHOW : SW_HIDE);

  tooltip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, resources_, nullptr);
  AddTooltip(IDC_LABEL_QUELLDATEIPATH);
  AddTooltip(IDC_LABEL_INFOCOMX);
  AddTooltip(IDC_FEHLERGRUND);

  Show();
  CenterOnMonitor(hwnd_);
  SetFocus(GetDlgItem(hwnd_, IDC_START));
  SendMessageW(hwnd_, DM_SETDEFID, IDC_START, 0);
  SetTimer(hwnd_, kStatusTimer, kStatusTickMs, nullptr);
  SetTimer(hwnd_, kSlowTimer, kSlowTickMs, nullptr);
  // Set last: WM_TIMER is ignored until the form is complete, and again once WM_DESTROY has
  // cleared the flag.
  fReady_ = true;
}

void Win32DownloadWindow::SetText(int id, const std::string& text) {
  SetIfDiffers(GetDlgItem(hwnd_, id), Wide(text));
}

// Measures the text in the dialog's font and resizes the label without moving it, so its left edge
// stays put. An empty text gets width 0 but keeps the height of one line.
void Win32DownloadWindow::SetAutoSizeText(int id, const std::string& text) {
  HWND label = GetDlgItem(hwnd_, id);
  const std::wstring wide = Wide(text);
  SetIfDiffers(label, wide);
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
  SIZE size{0, 0};
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  if (!wide.empty()) GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  // The old font goes back in before the release, so that the device context does not keep the
  // dialog's font selected.
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  SetWindowPos(label, nullptr, 0, 0, size.cx, tm.tmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32DownloadWindow::AddTooltip(int id) {
  if (!tooltip_) return;
  TTTOOLINFOW info{};
  info.cbSize = sizeof(info);
  // With these flags uId is the control's window handle, and the tooltip subclasses the control to
  // see its mouse messages itself, so no message loop has to relay them. SetTooltip() must build
  // the same hwnd and uId to find the entry again.
  info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  info.hwnd = hwnd_;
  info.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(hwnd_, id));
  info.lpszText = const_cast<wchar_t*>(L"");
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  // A maximum width also turns on line breaks; without one a long path would stay on a single
  // line.
  SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
}

void Win32DownloadWindow::SetTooltip(int id, const std::string& text) {
  if (!tooltip_) return;
  // A local, writable copy, because lpszText is not a pointer to const. For an empty text &wide[0]
  // is the terminating null, so the tooltip gets an empty string.
  std::wstring wide = Wide(text);
  TTTOOLINFOW info{};
  info.cbSize = sizeof(info);
  info.hwnd = hwnd_;
  info.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(hwnd_, id));
  info.lpszText = &wide[0];
  SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

// Can be called at any time and any number of times: it reads the whole view and changes the
// buttons, bars and texts that differ from it.
void Win32DownloadWindow::Show() {
  if (!hwnd_ || !logic_) return;
  const WindowView& v = logic_->View();
  SetIfDiffers(GetDlgItem(hwnd_, IDC_STATUSBAR), Wide(v.sStatusLine));
  if (WindowText(GetDlgItem(hwnd_, IDC_FEHLERGRUND)) != Wide(v.sReason)) {
    SetText(IDC_FEHLERGRUND, v.sReason);
    SetTooltip(IDC_FEHLERGRUND, v.sReason);  // in full, should two lines not hold it
  }

  const auto buttons = ButtonStates(v.buttons);
  // Win32 would leave the focus on a button that goes off, where no key reaches anything: it
  // is handed on to the next control.
  for (const auto& [control, enabled] : buttons) {
    HWND button = GetDlgItem(hwnd_, ResourceId(control));
    // Enabling comes in a pass of its own before any disabling. If one button goes off as another
    // goes on, the focus then finds the new one already enabled; in a single pass it might skip
    // it.
    if (enabled && !IsWindowEnabled(button)) EnableWindow(button, TRUE);
  }
  for (const auto& [control, enabled] : buttons) {
    HWND button = GetDlgItem(hwnd_, ResourceId(control));
    if (!enabled && IsWindowEnabled(button)) {
      // Must be asked before the button is disabled; afterwards the focus can no longer be relied
      // on to tell.
      const bool hadFocus = GetFocus() == button;
      EnableWindow(button, FALSE);
      if (hadFocus) SendMessageW(hwnd_, WM_NEXTDLGCTL, 0, FALSE);
    }
  }

  const int bars[] = {IDC_BAR_VORBEREITEN, IDC_BAR_PRELOADER, IDC_BAR_FLASHLOADER, IDC_BAR_FIRMWARE};
  for (int i = 0; i < 4; ++i) {
    const WPARAM pos = static_cast<WPARAM>(v.dwBars[i]);
    if (static_cast<WPARAM>(SendDlgItemMessageW(hwnd_, bars[i], PBM_GETPOS, 0, 0)) != pos)
      SendDlgItemMessageW(hwnd_, bars[i], PBM_SETPOS, pos, 0);
  }
  const int ranges[] = {IDC_INFO_PRELOADER, IDC_INFO_FLASHLOADER, IDC_INFO_FIRMWARE};
  for (int i = 0; i < 3; ++i)  // only when it differs, so that it does not flicker
    if (WindowText(GetDlgItem(hwnd_, ranges[i])) != Wide(v.sRanges[i])) SetAutoSizeText(ranges[i], v.sRanges[i]);
  if (WindowText(GetDlgItem(hwnd_, IDC_LABEL_PROTOKOLL)) != Wide(v.sLinkLabel))
    SetAutoSizeText(IDC_LABEL_PROTOKOLL, v.sLinkLabel);
  SetText(IDC_LABEL_INFOCOMX, v.sPortLabel);
  SetTooltip(IDC_LABEL_INFOCOMX, v.sPortDevice);
  // The label draws a long path cut in the middle (SS_PATHELLIPSIS); the tooltip has it whole.
  if (WindowText(GetDlgItem(hwnd_, IDC_LABEL_QUELLDATEIPATH)) != Wide(v.sContainerPath)) {
    SetText(IDC_LABEL_QUELLDATEIPATH, v.sContainerPath);
    SetTooltip(IDC_LABEL_QUELLDATEIPATH, v.sContainerPath);
  }
}

void Win32DownloadWindow::Command(int id) {
  if (!logic_ || !hwnd_) return;
  HWND button = GetDlgItem(hwnd_, id);
  if (button && !IsWindowEnabled(button)) return;  // a disabled button never acts
  switch (id) {
    case IDC_START: logic_->Start(); break;
    case IDC_STOP: logic_->Stop(); break;
    // Returns without Show(), as the dialog may be ending; CloseRequested() calls it itself when
    // the window stays.
    case IDC_ENDE: CloseRequested(IDOK); return;
    case IDC_COMDEBUG: logic_->ComDebug(); break;
    case IDC_QUELLDATEI_AENDERN: ChooseFile(); break;
    case IDC_EDIT_COMX: ChoosePort(); break;
    default: return;  // IDOK and IDCANCEL of the dialog manager: Enter and Esc are the preview's
  }
  Show();
}

void Win32DownloadWindow::CloseRequested(int result) {
  // The end button comes here with IDOK and WM_CLOSE with IDCANCEL. When the run has to end first,
  // EndDialog() is called later from the status timer.
  if (logic_->Close(result) == CloseAnswer::WaitForRunEnd) {
    // The window stays until the status tick that sees the run end; waiting here could
    // deadlock with a worker that waits for its error box.
    Show();
    return;
  }
  EndDialog(hwnd_, result);
}

void Win32DownloadWindow::ChooseFile() {
  const FileDialogSetup setup = logic_->BeginFileChoice();
  std::wstring filter;
  // The dialog expects pairs of name and pattern, each ended by a null, with one more null after
  // the last pair: "A", "*.a" becomes A\0*.a\0\0.
  for (const auto& f : setup.filters) {
    filter += Wide(f.first);
    filter.push_back(L'\0');
    filter += Wide(f.second);
    filter.push_back(L'\0');
  }
  filter.push_back(L'\0');
  std::vector<wchar_t> file(32768, L'\0');
  const std::wstring proposed = Wide(setup.sFileName);
  // Copies at most 32767 characters, so the last element of the zero-filled buffer remains as the
  // terminator; copy() writes none itself.
  proposed.copy(file.data(), std::min(proposed.size(), file.size() - 1));
  std::wstring directory = Wide(setup.sDirectory);
  // The dialog wants backslashes in its start directory, so forward slashes are turned round.
  for (wchar_t& c : directory)
    if (c == L'/') c = L'\\';
  const std::wstring title = Wide(setup.sTitle);
  const std::wstring suffix = Wide(setup.sDefaultSuffix);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = directory.empty() ? nullptr : directory.c_str();
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = suffix.empty() ? nullptr : suffix.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR | OFN_LONGNAMES;
  std::optional<std::string> chosen;
  // GetOpenFileNameW() returns zero both on cancel and on an error; either way chosen stays empty,
  // and EndFileChoice() is still called to close what BeginFileChoice() opened.
  if (GetOpenFileNameW(&ofn)) chosen = Utf8(file.data());
  logic_->EndFileChoice(chosen);
}

void Win32DownloadWindow::ChoosePort() {
  // The port dialog works on the logic's own profile by reference. EndPortChoice() follows with or
  // without a choice, so that the two calls stay paired.
  TProfile& profile = logic_->BeginPortChoice();
  const std::optional<PortChoice> chosen = RunPortDialog(resources_, hwnd_, profile);
  logic_->EndPortChoice(chosen);
}

void Win32DownloadWindow::EndRunAndWait() {
  // Returns at once when the dialog never got its logic or the logic reports no run to wait for.
  if (!logic_ || !logic_->AskRunToEnd()) return;
  // Not a plain join: the worker may be waiting for an error box, which only this thread
  // can show.
  while (!logic_->RunHasEnded()) {
    // With no handles to wait for, this wakes on a new message or after 10 ms, so the end of the
    // run is noticed even if no message arrives.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    // The null window handle takes in messages for every window of this thread, not just the
    // dialog, which is already gone when the destructor calls this.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Reached after RunHasEnded() has turned true, so releasing the run does not block on a worker
  // that still needs this thread.
  logic_->ReleaseRun();
}
