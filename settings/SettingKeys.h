#pragma once
// The keys of the settings file and the value each has when the file does not name it: the
// one table of them, for the window, the engine, the worker and the command-line tool.
#include <string>

struct SettingKey {
  const char* sKey;
  const char* sDefault;
};

// The port and its rate ("ComX" is the number n of COMn).
inline constexpr SettingKey kSettingComX{"ComX", "1"};
inline constexpr SettingKey kSettingBaud{"Baud", "38400"};
// The port dialog's lists: COM1..COM<MaxComX>; AnzahlBaud rates from twice StartBaud on,
// doubling; the positions chosen last.
inline constexpr SettingKey kSettingMaxComX{"MaxComX", "4"};
inline constexpr SettingKey kSettingItemComX{"ItemComX", "0"};
inline constexpr SettingKey kSettingStartBaud{"StartBaud", "150"};
inline constexpr SettingKey kSettingAnzahlBaud{"AnzahlBaud", "10"};
inline constexpr SettingKey kSettingItemBaud{"ItemBaud", "7"};
// The target's reset, in milliseconds; the DTR square wave's frequency in Hz.
inline constexpr SettingKey kSettingTimeRtsH0{"dwTimeRtsH0", "2000"};
inline constexpr SettingKey kSettingTimeRtsL{"dwTimeRtsL", "100"};
inline constexpr SettingKey kSettingTimeRtsH1{"dwTimeRtsH1", "100"};
inline constexpr SettingKey kSettingDtrFrequenz{"dwDtrFrequenz", "1000"};
// The library build's ComDebug button.
inline constexpr SettingKey kSettingShowComDebugButton{"ShowComDebugButton", "0"};
// The container of the last run, and the program build's trace log switch.
inline constexpr SettingKey kSettingLastHexFile{"LastHexFile", ""};
inline constexpr SettingKey kSettingLogOn{"fLogOn", "0"};
