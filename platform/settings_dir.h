#pragma once
// The folder for a user's own settings where the system fixes one, with a trailing '/'
// (%APPDATA%/Vantrel/ on Windows); empty where the settings layer follows its own rules
// (the XDG base directories on Linux).
#include <string>

std::string PlatformSettingsDirectory();
