// The rules every face of the window follows and that need neither a toolkit nor a file: the
// form table both faces lay out from, the key rule, the order the buttons are switched in.
// Built for Linux and for Windows (run under wine).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "front/DownloadWindowLogic.h"
#include "front/WindowForm.h"

namespace {

// Checks what the form tables and the functions behind them give: places, tab order, key effects
// and button switches. The geometry test walks each table in row order and compares a control's
// ClientPlace with its parent's, or with the window's rectangle from 0,0. The key test runs a
// table of cases, each with an action and an answer. No test leaves state for another. Inside
// counts touching edges as inside, so a control at x 0 that is as wide as the window passes.
bool Inside(const FormRect& inner, const FormRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

TEST(WindowForm, EveryControlLiesInsideItsParentAndItsWindow) {
  const struct {
    const char* name;
    const std::vector<ControlSpec>& form;
    FormRect window;
  } forms[] = {{"download window", DownloadFormControls(), {0, 0, kFormWidth, kFormHeight}},
               {"port dialog", PortDialogControls(), {0, 0, kPortDialogWidth, kPortDialogHeight}}};
  for (const auto& f : forms) {
    std::set<FormControl> seen;
    for (const ControlSpec& spec : f.form) {
      SCOPED_TRACE(std::string(f.name) + ": " + spec.sName);
      // insert tells in second whether the id was new. The set is made anew for each form, so an
      // id is checked against its own table only.
      EXPECT_TRUE(seen.insert(spec.id).second) << "twice in the table";
      // A parent stands before its children, so that a face can make them in table order.
      if (spec.parent != FormControl::None) {
        EXPECT_EQ(seen.count(spec.parent), 1u);
      }
      // Holds in both directions: a TextLabel is 0 by 0 in the table, and a control of another
      // kind must have a width or a height there.
      EXPECT_EQ(spec.kind == ControlKind::TextLabel, spec.place.w == 0 && spec.place.h == 0);
      // Both rectangles must count from the client area before they can be compared; ClientPlace
      // does the summing.
      const FormRect place = ClientPlace(spec.id);
      const FormRect parent =
          spec.parent == FormControl::None ? f.window : ClientPlace(spec.parent);
      EXPECT_TRUE(Inside({place.x, place.y, place.w, place.h}, parent))
          << place.x << "," << place.y << " " << place.w << "x" << place.h;
    }
  }
}

TEST(WindowForm, ControlsInsideAGroupAreSummedUpToTheClientArea) {
  // The form's LabelQuellDateiPath: 8,6 in the panel at 48,24 in the group box at 8,8.
  const FormRect path = ClientPlace(FormControl::LabelQuellDateiPath);
  // x is 8 + 48 + 8 = 64 and y is 6 + 24 + 8 = 38; the width is not changed by the summing.
  EXPECT_EQ(path.x, 64);
  EXPECT_EQ(path.y, 38);
  EXPECT_EQ(path.w, 313);
  const FormRect ok = ClientPlace(FormControl::BitBtnOk);
  EXPECT_EQ(ok.y, 81);
}

TEST(WindowForm, TabOrderIsStartAbbruchEndeTheTwoChangeButtonsThenComDebug) {
  const std::vector<FormControl> expected = {FormControl::ButtonStart, FormControl::ButtonStop,
                                             FormControl::ButtonEnde, FormControl::ButtonQuellDateiAendern,
                                             FormControl::ButtonEditComX, FormControl::ButtonComDebugInfo};
  // The whole list is compared, so a control that joins or leaves the tab order fails here just as
  // a changed order does.
  EXPECT_EQ(TabOrder(DownloadFormControls()), expected);
  const std::vector<FormControl> port = {FormControl::ComboBoxComX, FormControl::ComboBoxBaud, FormControl::BitBtnOk,
                                         FormControl::BitBtnAbbruch};
  EXPECT_EQ(TabOrder(PortDialogControls()), port);
}

TEST(WindowForm, EveryButtonHasACaptionWithItsKey) {
  for (const ControlSpec& spec : DownloadFormControls()) {
    if (spec.kind != ControlKind::Button) continue;
    SCOPED_TRACE(spec.sName);
    const std::string& caption = Text(spec.caption);
    EXPECT_FALSE(caption.empty());
    // The COM debug button must have a caption but may go without the & that marks a key.
    if (spec.id != FormControl::ButtonComDebugInfo) {
      EXPECT_NE(caption.find('&'), std::string::npos);
    }
  }
}

TEST(WindowKeys, EnterAloneStartsEscAloneClosesNothingAltFStartsQuietly) {
  // The flags stand in the order Alt, Ctrl, Shift; {true, true, false} in the table is thus
  // Ctrl+Alt.
  constexpr KeyModifiers kAlone{}, kCtrl{false, true, false}, kAlt{true, false, false}, kShift{false, false, true};
  const struct {
    const char* name;
    WindowKey key;
    KeyModifiers held;
    KeyAction action;
    KeyAnswer answer;
  } cases[] = {
      {"Enter", WindowKey::Enter, kAlone, KeyAction::Enter, KeyAnswer::Taken},
      {"Ctrl+Enter", WindowKey::Enter, kCtrl, KeyAction::None, KeyAnswer::Taken},
      {"Alt+Enter", WindowKey::Enter, kAlt, KeyAction::None, KeyAnswer::Taken},
      {"Shift+Enter", WindowKey::Enter, kShift, KeyAction::None, KeyAnswer::Taken},
      {"Esc", WindowKey::Escape, kAlone, KeyAction::None, KeyAnswer::Taken},
      {"Alt+Esc", WindowKey::Escape, kAlt, KeyAction::None, KeyAnswer::PassOn},
      {"Alt+F", WindowKey::F, kAlt, KeyAction::StartQuietly, KeyAnswer::PassOn},
      {"Ctrl+Alt+F", WindowKey::F, {true, true, false}, KeyAction::StartQuietly, KeyAnswer::PassOn},
      {"F", WindowKey::F, kAlone, KeyAction::None, KeyAnswer::PassOn},
      {"Ctrl+F", WindowKey::F, kCtrl, KeyAction::None, KeyAnswer::PassOn},
      {"another key", WindowKey::Other, kAlt, KeyAction::None, KeyAnswer::PassOn},
  };
  // Action and answer are checked apart because one does not settle the other: Alt+F acts and is
  // still passed on, while Esc alone does nothing and is taken.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyEffect effect = KeyEffectOf(c.key, c.held);
    EXPECT_EQ(effect.action, c.action);
    EXPECT_EQ(effect.answer, c.answer);
  }
}

TEST(WindowButtons, ThoseThatComeOnAreSwitchedBeforeThoseThatGoOff) {
  // A run begins: Start goes off, Abbruch comes on; the focus must find Abbruch on already.
  const auto states = ButtonStates(WindowButtons{false, true, false, false, false, true});
  ASSERT_EQ(states.size(), 6u);
  EXPECT_EQ(states[0].first, FormControl::ButtonStart);
  EXPECT_EQ(states[1].first, FormControl::ButtonStop);
  EXPECT_TRUE(states[1].second);
  std::set<FormControl> all;
  // Six entries could still name a button twice; the set drops repeats, so a size of 6 shows six
  // different ids.
  for (const auto& s : states) all.insert(s.first);
  EXPECT_EQ(all.size(), 6u) << "every button once";
}

}  // namespace
