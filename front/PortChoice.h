#pragma once
// The port dialog's logic: the two lists shaped by the settings, the choice written back on
// OK, and which button Enter presses. A face shows the lists and forwards the user's choice.
#include <cstdint>
#include <string>
#include <vector>

class TProfile;

// The dialog's controls, as far as Enter cares.
enum class PortDialogControl { Ok, Cancel, PortList, RateList, Other };

struct PortChoice {
  uint16_t wCOM = 0;
  uint32_t dwBaud = 0;
};

class PortChoiceLogic {
 public:
  // Reads the shape of both lists and the positions to select, and writes what it read back
  // at once (also when the user then cancels).
  explicit PortChoiceLogic(TProfile& profile);

  std::string sTitle, sOk, sCancel, sComGroup, sBaudGroup;
  std::vector<std::string> ports;  // "COM1", "COM2", ...
  std::vector<std::string> rates;  // twice "StartBaud", doubling
  int nPortIndex = -1;             // -1: nothing selected
  int nRateIndex = -1;

  // OK: only the port list's selection counts (typed text does not); the rate is read from
  // the rate box's text, so that a typed rate counts. Writes the settings.
  PortChoice Ok(int nSelectedPort, int nSelectedRate, const std::string& sRateText);

  // The button Enter presses with the focus on `focus`: a focused button presses itself,
  // anywhere else OK, the default button. The face marks that button as the default, so
  // that its frame shows where Enter goes.
  static PortDialogControl EnterPresses(PortDialogControl focus);

 private:
  TProfile& profile_;
};
