#pragma once
// The controls of the two dialogs at their places from the form table (front/WindowForm.h),
// in pixels of the client area at 96 dpi: Win32 dialogs have one level of children, so the
// form's places inside group boxes and panels are summed up to the client area here. A width
// of 0: the label's size follows its text.
#include <vector>

#include "front/WindowForm.h"

struct ControlPlace {
  int nId;            // the resource id
  const char* sName;  // the form's name of the control
  int x, y, w, h;
};

constexpr int kWindowWidth = kFormWidth;
constexpr int kWindowHeight = kFormHeight;

const std::vector<ControlPlace>& DownloadWindowPlaces();
const std::vector<ControlPlace>& PortDialogPlaces();
// The resource id of a control of the table.
int ResourceId(FormControl control);
