#pragma once
// Where each control of the two dialogs stands, in pixels of the client area at 96 dpi. The
// form places children of group boxes and panels relative to them; Win32 dialogs have one
// level of children, so the places here are summed up to the client area. A width of 0: the
// label's size follows its text.
#include <vector>

struct ControlPlace {
  int nId;
  const char* sName;  // the form's name of the control
  int x, y, w, h;
};

// Client area of the download window: the form's 480 by 387, plus a strip for the reason of
// a failed run between the buttons and the status bar.
constexpr int kWindowWidth = 480;
constexpr int kReasonTop = 366;
constexpr int kReasonHeight = 32;
constexpr int kStatusBarTop = kReasonTop + kReasonHeight + 4;
constexpr int kStatusBarHeight = 19;
constexpr int kWindowHeight = kStatusBarTop + kStatusBarHeight;

constexpr int kPortDialogWidth = 207;
constexpr int kPortDialogHeight = 114;

const std::vector<ControlPlace>& DownloadWindowPlaces();
const std::vector<ControlPlace>& PortDialogPlaces();
