#pragma once
// The files a command works with besides the container: the settings file and the log.
#include <string>

// The settings file: `iniOption` when given, else the executable's path with ".ini".
std::string SettingsFilePath(const std::string& iniOption);
// The settings section: the executable's base name ("vantrel-cli").
std::string SettingsSection();

// "" when the settings file can be used: missing (the first write creates it) or a readable
// regular file. Else the reason, for the user.
std::string SettingsFileProblem(const std::string& path);
// "" when the log file can be written (it is created if missing); else the reason.
std::string LogFileProblem(const std::string& path);
