#include "ui/win32/Layout.h"

#include <windows.h>

#include "ui/win32/resource.h"

namespace {

// Parents of the form, at their place in the client area.
constexpr int kQuellX = 8, kQuellY = 8;                 // GroupBoxQuellDatei
constexpr int kPathPanelX = kQuellX + 48, kPathPanelY = kQuellY + 24;
constexpr int kComX = 7, kComY = 72;                    // GroupBoxComX
constexpr int kComPanelX = kComX + 48, kComPanelY = kComY + 24;
constexpr int kInfoX = 8, kInfoY = 136;                 // GroupBoxInfo

}  // namespace

const std::vector<ControlPlace>& DownloadWindowPlaces() {
  static const std::vector<ControlPlace> places = {
      {IDC_STATUSBAR, "StatusBar", 0, kStatusBarTop, kWindowWidth, kStatusBarHeight},
      {IDC_START, "ButtonStart", 16, 336, 75, 25},
      {IDC_STOP, "ButtonStop", 96, 336, 75, 25},
      {IDC_ENDE, "ButtonEnde", 392, 336, 75, 25},
      {IDC_COMDEBUG, "ButtonComDebugInfo", 200, 336, 73, 25},
      {IDC_FEHLERGRUND, "LabelFehlergrund", 8, kReasonTop, 464, kReasonHeight},
      {IDC_GB_QUELLDATEI, "GroupBoxQuellDatei", kQuellX, kQuellY, 465, 57},
      {IDC_LABEL_PFAD, "LabelPfad", kQuellX + 8, kQuellY + 28, 32, 13},
      {IDC_PANEL_ZIELDATEIPATH, "PanelZielDateiPath", kPathPanelX, kPathPanelY, 329, 25},
      {IDC_LABEL_QUELLDATEIPATH, "LabelQuellDateiPath", kPathPanelX + 8, kPathPanelY + 6, 313, 13},
      {IDC_QUELLDATEI_AENDERN, "ButtonQuellDateiAendern", kQuellX + 384, kQuellY + 24, 75, 25},
      {IDC_GB_COMX, "GroupBoxComX", kComX, kComY, 465, 57},
      {IDC_LABEL_COMX, "LabelComX", kComX + 8, kComY + 28, 32, 13},
      {IDC_PANEL_COMX, "PanelComX", kComPanelX, kComPanelY, 329, 25},
      {IDC_LABEL_INFOCOMX, "LabelInfoComX", kComPanelX + 8, kComPanelY + 6, 193, 13},
      {IDC_LABEL_PROTOKOLL, "LabelProtokoll", kComPanelX + 224, kComPanelY + 6, 97, 13},
      {IDC_EDIT_COMX, "ButtonEditComX", kComX + 384, kComY + 24, 75, 25},
      {IDC_GB_INFO, "GroupBoxInfo", kInfoX, kInfoY, 465, 193},
      {IDC_LABEL_VORBEREITEN, "LabelVorbereiten", kInfoX + 8, kInfoY + 24, 0, 0},
      {IDC_BAR_VORBEREITEN, "ProgressBarVorbereiten", kInfoX + 8, kInfoY + 40, 449, 17},
      {IDC_LABEL_PRELOADER, "LabelPreLoader", kInfoX + 8, kInfoY + 72, 0, 0},
      {IDC_INFO_PRELOADER, "LabelInfoPreLoader", kInfoX + 304, kInfoY + 72, 0, 0},
      {IDC_BAR_PRELOADER, "ProgressBarPreLoader", kInfoX + 8, kInfoY + 88, 449, 17},
      {IDC_LABEL_FLASHLOADER, "LabelFlashLoader", kInfoX + 8, kInfoY + 112, 0, 0},
      {IDC_INFO_FLASHLOADER, "LabelInfoFlashLoader", kInfoX + 304, kInfoY + 112, 0, 0},
      {IDC_BAR_FLASHLOADER, "ProgressBarFlashLoader", kInfoX + 8, kInfoY + 128, 449, 17},
      {IDC_LABEL_FIRMWARE, "LabelFirmware", kInfoX + 8, kInfoY + 152, 0, 0},
      {IDC_INFO_FIRMWARE, "LabelInfoFirmware", kInfoX + 304, kInfoY + 152, 0, 0},
      {IDC_BAR_FIRMWARE, "ProgressBarFirmware", kInfoX + 8, kInfoY + 168, 449, 17},
  };
  return places;
}

const std::vector<ControlPlace>& PortDialogPlaces() {
  // PanelButton sits at the bottom (0,73 207x41), PanelMain fills the rest.
  static const std::vector<ControlPlace> places = {
      {IDC_PANEL_BUTTON, "PanelButton", 0, 73, 207, 41},
      {IDCANCEL, "BitBtnAbbruch", 104, 73 + 8, 89, 25},
      {IDOK, "BitBtnOk", 8, 73 + 8, 89, 25},
      {IDC_PANEL_MAIN, "PanelMain", 0, 0, 207, 73},
      {IDC_GB_COM, "GroupBoxComX", 8, 8, 89, 57},
      {IDC_COMBO_COM, "ComboBoxComX", 8 + 8, 8 + 24, 73, 21},
      {IDC_GB_BAUD, "GroupBoxBaud", 104, 8, 97, 57},
      {IDC_COMBO_BAUD, "ComboBoxBaud", 104 + 8, 8 + 24, 81, 21},
  };
  return places;
}
