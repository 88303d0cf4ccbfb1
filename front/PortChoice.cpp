/*
 * Turns stored settings into two selectable lists and turns the user's selection back into
 * settings. The constructor builds each list before it checks the stored position against that
 * list's length, and Ok then works on the same profile. That profile is held by reference, so it
 * must outlive this object.
 */
#include "front/PortChoice.h"

#include "settings/Convert.h"
#include "settings/Profile.h"
#include "texts/Texts.h"

namespace {

// A stored position outside the list selects nothing.
int Position(int32_t nStored, size_t count) {
  // With four entries a stored 3 stays 3, while 4 and -2 both become -1.
  return nStored >= 0 && static_cast<size_t>(nStored) < count ? static_cast<int>(nStored) : -1;
}

}  // namespace

PortChoiceLogic::PortChoiceLogic(TProfile& profile) : profile_(profile) {
  const int32_t nMaxComX = StrToIntLenient(profile_.GetString(kSettingMaxComX));
  profile_.PutString(kSettingMaxComX.sKey, std::to_string(nMaxComX));
  // A count of zero or less leaves the list empty, and any stored position then becomes -1.
  for (int32_t i = 1; i <= nMaxComX; ++i) ports.push_back("COM" + std::to_string(i));
  nPortIndex = Position(StrToIntLenient(profile_.GetString(kSettingItemComX)), ports.size());
  profile_.PutString(kSettingItemComX.sKey, std::to_string(nPortIndex));

  uint32_t dwStartBaud = static_cast<uint32_t>(StrToIntLenient(profile_.GetString(kSettingStartBaud)));
  // Stored before the loop below, which changes dwStartBaud; written afterwards, the base would
  // grow with each opening.
  profile_.PutString(kSettingStartBaud.sKey, std::to_string(dwStartBaud));
  const int32_t nAnzahlBaud = StrToIntLenient(profile_.GetString(kSettingAnzahlBaud));
  profile_.PutString(kSettingAnzahlBaud.sKey, std::to_string(nAnzahlBaud));
  // The list starts at twice the base rate: the base is doubled before each entry.
  for (int32_t i = 0; i < nAnzahlBaud; ++i) {
    // A base of 300 with a count of 3 gives 600, 1200 and 2400.
    dwStartBaud <<= 1;
    rates.push_back(std::to_string(dwStartBaud));
  }
  nRateIndex = Position(StrToIntLenient(profile_.GetString(kSettingItemBaud)), rates.size());
  profile_.PutString(kSettingItemBaud.sKey, std::to_string(nRateIndex));

  sTitle = Text(TextId::PortDialogTitle);
  sCancel = Text(TextId::Cancel);
  sOk = Text(TextId::Ok);
  sBaudGroup = Text(TextId::Baud);
  sComGroup = Text(TextId::Com);
}

PortChoice PortChoiceLogic::Ok(int nSelectedPort, int nSelectedRate, const std::string& sRateText) {
  PortChoice choice;
  profile_.PutString(kSettingItemComX.sKey, std::to_string(nSelectedPort));
  // Position 0 is COM1; with nothing selected, -1 becomes port 0.
  choice.wCOM = static_cast<uint16_t>(nSelectedPort + 1);
  profile_.PutString("ComX", std::to_string(choice.wCOM));
  profile_.PutString(kSettingItemBaud.sKey, std::to_string(nSelectedRate));
  choice.dwBaud = static_cast<uint32_t>(StrToIntLenient(sRateText));
  profile_.PutString("Baud", std::to_string(choice.dwBaud));
  nPortIndex = nSelectedPort;
  nRateIndex = nSelectedRate;
  return choice;
}

PortDialogControl PortChoiceLogic::EnterPresses(PortDialogControl focus) {
  return focus == PortDialogControl::Cancel ? PortDialogControl::Cancel : PortDialogControl::Ok;
}
