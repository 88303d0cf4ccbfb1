/*
 * Runs the port dialog modally and hands back what the user chose. RunPortDialog keeps the logic
 * and the result in one state object on its stack and passes its address to the dialog procedure,
 * which fills the controls from the logic and stores the choice on OK. The open dialog's handle is
 * kept per thread, so other code on that thread can find it and route the Enter key through
 * PortDialogEnter.
 */
#include "ui/win32/PortDialog.h"

#include <commctrl.h>

#include <string>

#include "ui/win32/HostEntry.h"
#include "ui/win32/Layout.h"
#include "ui/win32/Placement.h"
#include "ui/win32/Wide.h"
#include "ui/win32/resource.h"

namespace {

struct PortDialogState {
  PortChoiceLogic logic;
  std::optional<PortChoice> chosen;
};

thread_local HWND t_openDialog = nullptr;

std::wstring ControlText(HWND control) {
  const int n = GetWindowTextLengthW(control);
  // The reported length leaves out the terminator, but GetWindowTextW writes one: the buffer gets
  // one extra character, which the resize below cuts off again.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(control, &text[0], n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

void Fill(HWND combo, const std::vector<std::string>& items, int selected) {
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  // The converted string is a temporary that lives until SendMessageW returns. The selection below
  // is an index into `items`, so the combo box must keep them in the order added.
  for (const std::string& item : items) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item).c_str()));
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);  // -1: none
}

VANTREL_HOST_ENTRY INT_PTR CALLBACK PortDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<PortDialogState*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<PortDialogState*>(lParam);
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      t_openDialog = hwnd;
      // Sizing comes before CenterOnMonitor at the end of this case, which reads the window's
      // current size.
      PlaceControls(hwnd, PortDialogPlaces(), kPortDialogWidth, kPortDialogHeight);
      const PortChoiceLogic& logic = state->logic;
      SetWindowTextW(hwnd, Wide(logic.sTitle).c_str());
      SetDlgItemTextW(hwnd, IDCANCEL, Wide(logic.sCancel).c_str());
      SetDlgItemTextW(hwnd, IDOK, Wide(logic.sOk).c_str());
      SetDlgItemTextW(hwnd, IDC_GB_BAUD, Wide(logic.sBaudGroup).c_str());
      SetDlgItemTextW(hwnd, IDC_GB_COM, Wide(logic.sComGroup).c_str());
      Fill(GetDlgItem(hwnd, IDC_COMBO_COM), logic.ports, logic.nPortIndex);
      Fill(GetDlgItem(hwnd, IDC_COMBO_BAUD), logic.rates, logic.nRateIndex);
      CenterOnMonitor(hwnd);
      return TRUE;
    }
    case WM_COMMAND:
      // Messages can arrive before WM_INITDIALOG has stored the pointer; it is still null then.
      if (!state) break;
      if (LOWORD(wParam) == IDOK) {
        const int port = static_cast<int>(SendDlgItemMessageW(hwnd, IDC_COMBO_COM, CB_GETCURSEL, 0, 0));
        const int rate = static_cast<int>(SendDlgItemMessageW(hwnd, IDC_COMBO_BAUD, CB_GETCURSEL, 0, 0));
        // The rate goes to the logic both as list index and as text, since an index of -1 (no list
        // entry selected) says nothing about what the box shows.
        state->chosen = state->logic.Ok(port, rate, Utf8(ControlText(GetDlgItem(hwnd, IDC_COMBO_BAUD))));
        EndDialog(hwnd, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(hwnd, IDCANCEL);
        return TRUE;
      }
      break;
    case WM_DPICHANGED:
      PlaceControls(hwnd, PortDialogPlaces(), kPortDialogWidth, kPortDialogHeight);
      return TRUE;
    case WM_DESTROY:
      if (t_openDialog == hwnd) t_openDialog = nullptr;
      break;
    default:
      break;
  }
  return FALSE;
}

// Walks up from the focused window, because focus may sit in a child of a combo box rather than in
// the combo box itself. Without focus, or on reaching the dialog, the answer is Other.
PortDialogControl ControlOf(HWND dialog, HWND focus) {
  for (HWND h = focus; h && h != dialog; h = GetParent(h)) {
    switch (GetDlgCtrlID(h)) {
      case IDOK: return PortDialogControl::Ok;
      case IDCANCEL: return PortDialogControl::Cancel;
      case IDC_COMBO_COM: return PortDialogControl::PortList;
      case IDC_COMBO_BAUD: return PortDialogControl::RateList;
      default: break;
    }
  }
  return PortDialogControl::Other;
}

}  // namespace

std::optional<PortChoice> RunPortDialog(HINSTANCE resources, HWND owner, TProfile& profile) {
  PortDialogState state{PortChoiceLogic(profile), std::nullopt};
  // Returns only once the dialog has ended, so the pointer to the local state stays valid
  // throughout. After Cancel, or if the dialog cannot be created, `chosen` is still empty.
  DialogBoxParamW(resources, MAKEINTRESOURCEW(IDD_COMX), owner, PortDialogProc, reinterpret_cast<LPARAM>(&state));
  return state.chosen;
}

HWND OpenPortDialog() { return t_openDialog; }

bool PortDialogEnter(HWND dialog) {
  for (int id : {IDC_COMBO_COM, IDC_COMBO_BAUD})
    if (SendDlgItemMessageW(dialog, id, CB_GETDROPPEDSTATE, 0, 0)) return false;  // closes the list
  const PortDialogControl press = PortChoiceLogic::EnterPresses(ControlOf(dialog, GetFocus()));
  // Posted, not sent, so the dialog ends from its own message loop after this call has returned.
  // Every answer except Cancel presses OK.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(press == PortDialogControl::Cancel ? IDCANCEL : IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, press == PortDialogControl::Cancel ? IDCANCEL : IDOK)));
  return true;
}
