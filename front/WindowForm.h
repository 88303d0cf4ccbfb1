#pragma once
// The form of the download window and of the port dialog, once for every face: each
// control's kind, parent, place and size, tab order and caption (with its "&" key), in
// pixels for the forms' design font (13 pixels high) at 96 dpi. A face creates its controls
// from this table and scales the numbers; it adds nothing of its own to the layout.
#include <vector>

#include "texts/Texts.h"

enum class FormControl {
  None,
  // The download window
  StatusBar, ButtonStart, ButtonStop, ButtonEnde, ButtonComDebugInfo, LabelFehlergrund,
  GroupBoxQuellDatei, LabelPfad, PanelZielDateiPath, LabelQuellDateiPath, ButtonQuellDateiAendern,
  GroupBoxComX, LabelComX, PanelComX, LabelInfoComX, LabelProtokoll, ButtonEditComX,
  GroupBoxInfo, LabelVorbereiten, ProgressBarVorbereiten, LabelPreLoader, LabelInfoPreLoader,
  ProgressBarPreLoader, LabelFlashLoader, LabelInfoFlashLoader, ProgressBarFlashLoader,
  LabelFirmware, LabelInfoFirmware, ProgressBarFirmware,
  // The port dialog
  PanelButton, BitBtnAbbruch, BitBtnOk, PanelMain, GroupBoxPort, ComboBoxComX, GroupBoxBaud,
  ComboBoxBaud,
};

enum class ControlKind { Button, Group, Label, TextLabel, Panel, Bar, StatusBar, Combo };

struct FormRect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct ControlSpec {
  FormControl id;
  const char* sName;  // the form's name of the control
  ControlKind kind;   // TextLabel: a label whose size follows its text (w and h are 0)
  FormControl parent; // None: the window's client area
  FormRect place;     // relative to the parent
  int nTab;           // place in the tab order from 1; 0: no tab stop
  TextId caption;     // the caption with its "&" key; TextId::LabelPort for none
  bool fRightAligned = false;
};

// The download window's client area: the form's 480 by 387, plus a strip for the reason of a
// failed run (two lines) between the buttons and the status bar.
constexpr int kFormWidth = 480;
constexpr int kReasonTop = 366;
constexpr int kReasonHeight = 32;
constexpr int kStatusBarTop = kReasonTop + kReasonHeight + 4;
constexpr int kStatusBarHeight = 19;
constexpr int kFormHeight = kStatusBarTop + kStatusBarHeight;

constexpr int kPortDialogWidth = 207;
constexpr int kPortDialogHeight = 114;

// Parents before their children, in the order the faces create them.
const std::vector<ControlSpec>& DownloadFormControls();
const std::vector<ControlSpec>& PortDialogControls();

// A control's entry; throws std::out_of_range for a control of neither form.
const ControlSpec& SpecOf(FormControl id);
// Its place in the client area of its window, its parents' places added: for a face whose
// children have one parent only (Win32 dialogs).
FormRect ClientPlace(FormControl id);
// The controls of a form with a tab stop, in tab order.
std::vector<FormControl> TabOrder(const std::vector<ControlSpec>& form);
