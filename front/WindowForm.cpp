/*
 * Keeps the layout of two windows as constant tables and answers questions about them. Each table
 * is built on its first use and then stays unchanged until the program ends. SpecOf searches both
 * by id, ClientPlace follows the parent links through SpecOf, and TabOrder sorts the tab stops of
 * the one table it is given.
 */
#include "front/WindowForm.h"

#include <algorithm>
#include <stdexcept>

namespace {

using C = FormControl;
using K = ControlKind;
constexpr TextId kNone = TextId::LabelPort;  // the one id without a text

}  // namespace

// Tab numbers are independent of the row order: ButtonComDebugInfo stands among the first rows but
// comes last with 6, after the two change buttons with 4 and 5. Inside GroupBoxInfo each bar lies
// 16 pixels below its caption, so a caption moved alone would break that spacing. The status bar's
// top works out as 366 + 32 + 4 = 402.
const std::vector<ControlSpec>& DownloadFormControls() {
  static const std::vector<ControlSpec> form = {
      {C::StatusBar, "StatusBar", K::StatusBar, C::None, {0, kStatusBarTop, kFormWidth, kStatusBarHeight}, 0, kNone},
      {C::ButtonStart, "ButtonStart", K::Button, C::None, {16, 336, 75, 25}, 1, TextId::ButtonStart},
      {C::ButtonStop, "ButtonStop", K::Button, C::None, {96, 336, 75, 25}, 2, TextId::ButtonStop},
      {C::ButtonEnde, "ButtonEnde", K::Button, C::None, {392, 336, 75, 25}, 3, TextId::ButtonEnd},
      {C::ButtonComDebugInfo, "ButtonComDebugInfo", K::Button, C::None, {200, 336, 73, 25}, 6,
       TextId::ButtonComDebug},
      {C::LabelFehlergrund, "LabelFehlergrund", K::Label, C::None, {8, kReasonTop, 464, kReasonHeight}, 0, kNone},
      {C::GroupBoxQuellDatei, "GroupBoxQuellDatei", K::Group, C::None, {8, 8, 465, 57}, 0, TextId::GroupSourceFile},
      {C::LabelPfad, "LabelPfad", K::Label, C::GroupBoxQuellDatei, {8, 28, 32, 13}, 0, TextId::LabelPath, true},
      {C::PanelZielDateiPath, "PanelZielDateiPath", K::Panel, C::GroupBoxQuellDatei, {48, 24, 329, 25}, 0, kNone},
      {C::LabelQuellDateiPath, "LabelQuellDateiPath", K::Label, C::PanelZielDateiPath, {8, 6, 313, 13}, 0, kNone},
      {C::ButtonQuellDateiAendern, "ButtonQuellDateiAendern", K::Button, C::GroupBoxQuellDatei, {384, 24, 75, 25}, 4,
       TextId::ButtonChangeFile},
      {C::GroupBoxComX, "GroupBoxComX", K::Group, C::None, {7, 72, 465, 57}, 0, TextId::Com},
      {C::LabelComX, "LabelComX", K::Label, C::GroupBoxComX, {8, 28, 32, 13}, 0, TextId::LabelPort, true},
      {C::PanelComX, "PanelComX", K::Panel, C::GroupBoxComX, {48, 24, 329, 25}, 0, kNone},
      // The link label's size follows its text, so that "keine Verbindung" is never cut, whatever
      // the font; the port text keeps the panel's left part.
      {C::LabelInfoComX, "LabelInfoComX", K::Label, C::PanelComX, {8, 6, 201, 13}, 0, kNone},
      {C::LabelProtokoll, "LabelProtokoll", K::TextLabel, C::PanelComX, {216, 6, 0, 0}, 0, TextId::NotLinked},
      {C::ButtonEditComX, "ButtonEditComX", K::Button, C::GroupBoxComX, {384, 24, 75, 25}, 5, TextId::ButtonChangePort},
      {C::GroupBoxInfo, "GroupBoxInfo", K::Group, C::None, {8, 136, 465, 193}, 0, TextId::GroupInfo},
      {C::LabelVorbereiten, "LabelVorbereiten", K::TextLabel, C::GroupBoxInfo, {8, 24, 0, 0}, 0, TextId::Preparing},
      {C::ProgressBarVorbereiten, "ProgressBarVorbereiten", K::Bar, C::GroupBoxInfo, {8, 40, 449, 17}, 0, kNone},
      {C::LabelPreLoader, "LabelPreLoader", K::TextLabel, C::GroupBoxInfo, {8, 72, 0, 0}, 0, TextId::PreLoader},
      {C::LabelInfoPreLoader, "LabelInfoPreLoader", K::TextLabel, C::GroupBoxInfo, {304, 72, 0, 0}, 0, kNone},
      {C::ProgressBarPreLoader, "ProgressBarPreLoader", K::Bar, C::GroupBoxInfo, {8, 88, 449, 17}, 0, kNone},
      {C::LabelFlashLoader, "LabelFlashLoader", K::TextLabel, C::GroupBoxInfo, {8, 112, 0, 0}, 0, TextId::FlashLoader},
      {C::LabelInfoFlashLoader, "LabelInfoFlashLoader", K::TextLabel, C::GroupBoxInfo, {304, 112, 0, 0}, 0, kNone},
      {C::ProgressBarFlashLoader, "ProgressBarFlashLoader", K::Bar, C::GroupBoxInfo, {8, 128, 449, 17}, 0, kNone},
      {C::LabelFirmware, "LabelFirmware", K::TextLabel, C::GroupBoxInfo, {8, 152, 0, 0}, 0, TextId::Firmware},
      {C::LabelInfoFirmware, "LabelInfoFirmware", K::TextLabel, C::GroupBoxInfo, {304, 152, 0, 0}, 0, kNone},
      {C::ProgressBarFirmware, "ProgressBarFirmware", K::Bar, C::GroupBoxInfo, {8, 168, 449, 17}, 0, kNone},
  };
  return form;
}

// The two panels share the height: 73 for PanelMain and 41 for PanelButton make the dialog's 114,
// so a change to one needs the other and kPortDialogHeight adjusted. GroupBoxPort carries the same
// name text as the download window's GroupBoxComX but needs its own id, because SpecOf looks
// through both tables and returns the first match.
const std::vector<ControlSpec>& PortDialogControls() {
  // PanelButton sits at the bottom, PanelMain fills the rest.
  static const std::vector<ControlSpec> form = {
      {C::PanelButton, "PanelButton", K::Panel, C::None, {0, 73, 207, 41}, 0, kNone},
      {C::BitBtnAbbruch, "BitBtnAbbruch", K::Button, C::PanelButton, {104, 8, 89, 25}, 4, TextId::Cancel},
      {C::BitBtnOk, "BitBtnOk", K::Button, C::PanelButton, {8, 8, 89, 25}, 3, TextId::Ok},
      {C::PanelMain, "PanelMain", K::Panel, C::None, {0, 0, 207, 73}, 0, kNone},
      {C::GroupBoxPort, "GroupBoxComX", K::Group, C::PanelMain, {8, 8, 89, 57}, 0, TextId::Com},
      {C::ComboBoxComX, "ComboBoxComX", K::Combo, C::GroupBoxPort, {8, 24, 73, 21}, 1, kNone},
      {C::GroupBoxBaud, "GroupBoxBaud", K::Group, C::PanelMain, {104, 8, 97, 57}, 0, TextId::Baud},
      {C::ComboBoxBaud, "ComboBoxBaud", K::Combo, C::GroupBoxBaud, {8, 24, 81, 21}, 2, kNone},
  };
  return form;
}

const ControlSpec& SpecOf(FormControl id) {
  // The list holds pointers, so neither table is copied and the returned reference stays valid
  // after the call.
  for (const auto* form : {&DownloadFormControls(), &PortDialogControls()})
    for (const ControlSpec& spec : *form)
      if (spec.id == id) return spec;
  // FormControl::None ends here too, as no row has it as its id; check a parent for None before
  // looking it up.
  throw std::out_of_range("a control of neither form");
}

FormRect ClientPlace(FormControl id) {
  const ControlSpec& spec = SpecOf(id);
  FormRect r = spec.place;
  // The offsets of all ancestors are added until a control without a parent is reached.
  // LabelProtokoll at 216, 6 lies in PanelComX at 48, 24, which lies in GroupBoxComX at 7, 72, so
  // it ends up at 271, 102. Width and height stay as they are in the table. The loop ends only
  // because no chain of parents leads back to itself.
  for (FormControl p = spec.parent; p != FormControl::None; p = SpecOf(p).parent) {
    r.x += SpecOf(p).place.x;
    r.y += SpecOf(p).place.y;
  }
  return r;
}

std::vector<FormControl> TabOrder(const std::vector<ControlSpec>& form) {
  std::vector<const ControlSpec*> stops;
  for (const ControlSpec& spec : form)
    if (spec.nTab > 0) stops.push_back(&spec);
  // std::sort gives equal elements no fixed order, so tab numbers must be unique within a form.
  // Both forms count from 1, which is why they are sorted separately. The port dialog gives
  // ComboBoxComX, ComboBoxBaud, BitBtnOk, BitBtnAbbruch, although its buttons stand first in the
  // table.
  std::sort(stops.begin(), stops.end(), [](const ControlSpec* a, const ControlSpec* b) { return a->nTab < b->nTab; });
  std::vector<FormControl> order;
  // Ids are returned instead of the pointers, which would dangle once a caller's own table is
  // gone.
  for (const ControlSpec* s : stops) order.push_back(s->id);
  return order;
}
