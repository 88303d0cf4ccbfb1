/*
 * Turns the form tables of the two dialogs into flat lists of resource id, name and client-area
 * rectangle, ready for PlaceControls to walk. The first request for a dialog's list runs through
 * that form's specs, takes the rectangle from ClientPlace and the id from kIds. The finished list
 * stays in a function-local static and is handed out by const reference, so later calls only
 * return it.
 */
#include "ui/win32/Layout.h"

#include <windows.h>

#include <stdexcept>
#include <utility>

#include "ui/win32/resource.h"

namespace {

// The one place where the form's controls meet the resource script's ids.
const std::pair<FormControl, int> kIds[] = {
    {FormControl::StatusBar, IDC_STATUSBAR},
    {FormControl::ButtonStart, IDC_START},
    {FormControl::ButtonStop, IDC_STOP},
    {FormControl::ButtonEnde, IDC_ENDE},
    {FormControl::ButtonComDebugInfo, IDC_COMDEBUG},
    {FormControl::LabelFehlergrund, IDC_FEHLERGRUND},
    {FormControl::GroupBoxQuellDatei, IDC_GB_QUELLDATEI},
    {FormControl::LabelPfad, IDC_LABEL_PFAD},
    {FormControl::PanelZielDateiPath, IDC_PANEL_ZIELDATEIPATH},
    {FormControl::LabelQuellDateiPath, IDC_LABEL_QUELLDATEIPATH},
    {FormControl::ButtonQuellDateiAendern, IDC_QUELLDATEI_AENDERN},
    {FormControl::GroupBoxComX, IDC_GB_COMX},
    {FormControl::LabelComX, IDC_LABEL_COMX},
    {FormControl::PanelComX, IDC_PANEL_COMX},
    {FormControl::LabelInfoComX, IDC_LABEL_INFOCOMX},
    {FormControl::LabelProtokoll, IDC_LABEL_PROTOKOLL},
    {FormControl::ButtonEditComX, IDC_EDIT_COMX},
    {FormControl::GroupBoxInfo, IDC_GB_INFO},
    {FormControl::LabelVorbereiten, IDC_LABEL_VORBEREITEN},
    {FormControl::ProgressBarVorbereiten, IDC_BAR_VORBEREITEN},
    {FormControl::LabelPreLoader, IDC_LABEL_PRELOADER},
    {FormControl::LabelInfoPreLoader, IDC_INFO_PRELOADER},
    {FormControl::ProgressBarPreLoader, IDC_BAR_PRELOADER},
    {FormControl::LabelFlashLoader, IDC_LABEL_FLASHLOADER},
    {FormControl::LabelInfoFlashLoader, IDC_INFO_FLASHLOADER},
    {FormControl::ProgressBarFlashLoader, IDC_BAR_FLASHLOADER},
    {FormControl::LabelFirmware, IDC_LABEL_FIRMWARE},
    {FormControl::LabelInfoFirmware, IDC_INFO_FIRMWARE},
    {FormControl::ProgressBarFirmware, IDC_BAR_FIRMWARE},
    {FormControl::PanelButton, IDC_PANEL_BUTTON},
    {FormControl::BitBtnAbbruch, IDCANCEL},
    {FormControl::BitBtnOk, IDOK},
    {FormControl::PanelMain, IDC_PANEL_MAIN},
    {FormControl::GroupBoxPort, IDC_GB_COM},
    {FormControl::ComboBoxComX, IDC_COMBO_COM},
    {FormControl::GroupBoxBaud, IDC_GB_BAUD},
    {FormControl::ComboBoxBaud, IDC_COMBO_BAUD},
};

std::vector<ControlPlace> PlacesOf(const std::vector<ControlSpec>& form) {
  std::vector<ControlPlace> places;
  for (const ControlSpec& spec : form) {
    const FormRect r = ClientPlace(spec.id);
    // Order follows the form table, and a width of 0 passes through unchanged as the mark for
    // text-sized labels. Only the name's pointer is stored, so the text behind it must live as
    // long as the cached list.
    places.push_back({ResourceId(spec.id), spec.sName, r.x, r.y, r.w, r.h});
  }
  return places;
}

}  // namespace

int ResourceId(FormControl control) {
  for (const auto& [c, id] : kIds)
    if (c == control) return id;
  // A control used in either form needs a row in kIds; without one, building that dialog's list
  // ends here instead of yielding a wrong id.
  throw std::out_of_range("a control without a resource id");
}

const std::vector<ControlPlace>& DownloadWindowPlaces() {
  // Initialisation of a local static is thread-safe, so windows on two threads can ask at once. If
  // PlacesOf throws, the static stays unset and the next call tries again.
  static const std::vector<ControlPlace> places = PlacesOf(DownloadFormControls());
  return places;
}

const std::vector<ControlPlace>& PortDialogPlaces() {
  static const std::vector<ControlPlace> places = PlacesOf(PortDialogControls());
  return places;
}
