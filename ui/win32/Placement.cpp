/*
 * Sizes a dialog and its controls from 96-dpi pixel values and centres windows on their monitor.
 * PlaceControls reads the dpi afresh on each call, so a dpi change is handled by calling it again.
 * It keeps the window's position; CenterOnMonitor sets that and must run after sizing.
 */
#include "ui/win32/Placement.h"

UINT WindowDpi(HWND hwnd) {
  // GetDpiForWindow exists from Windows 10 1607 on; looked up so that older systems start.
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpi) {
    const UINT dpi = getDpi(hwnd);
    if (dpi) return dpi;
  }
  HDC dc = GetDC(hwnd);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc) ReleaseDC(hwnd, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// MulDiv rounds to the nearest pixel: 10 px at 120 dpi is 12.5 and becomes 13.
int Scaled(int px, UINT dpi) { return MulDiv(px, static_cast<int>(dpi), 96); }

void PlaceControls(HWND dialog, const std::vector<ControlPlace>& places, int width, int height) {
  const UINT dpi = WindowDpi(dialog);
  RECT client{0, 0, Scaled(width, dpi), Scaled(height, dpi)};
  AdjustWindowRectEx(&client, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  // AdjustWindowRectEx moves left and top below zero to make room for the frame, so the outer size
  // is the difference of the edges, not right and bottom alone.
  SetWindowPos(dialog, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (const ControlPlace& p : places) {
    HWND control = GetDlgItem(dialog, p.nId);
    if (!control) continue;
    if (p.w > 0) {
      MoveWindow(control, Scaled(p.x, dpi), Scaled(p.y, dpi), Scaled(p.w, dpi), Scaled(p.h, dpi), FALSE);
    } else {
      SetWindowPos(control, nullptr, Scaled(p.x, dpi), Scaled(p.y, dpi), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  InvalidateRect(dialog, nullptr, TRUE);
}

void CenterOnMonitor(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);
  const int w = r.right - r.left, h = r.bottom - r.top;
  const RECT& work = mi.rcWork;
  // The work area's own origin is added because it need not be 0. With a work area from 0 to 1920
  // and a window 400 wide, x becomes 760.
  SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - w) / 2, work.top + (work.bottom - work.top - h) / 2,
               0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
