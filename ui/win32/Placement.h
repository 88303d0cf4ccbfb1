#pragma once
// Puts the controls of a dialog at their places in pixels, scaled to the window's dpi.
#include <windows.h>

#include <vector>

#include "ui/win32/Layout.h"

// The window's dots per inch; 96 where the system cannot tell per window.
UINT WindowDpi(HWND hwnd);
int Scaled(int px, UINT dpi);
// Client area `width` by `height` and every control of `places` (labels whose size follows
// their text are only moved).
void PlaceControls(HWND dialog, const std::vector<ControlPlace>& places, int width, int height);
void CenterOnMonitor(HWND hwnd);
