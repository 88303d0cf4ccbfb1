#pragma once
// The files a command works with besides the container: the settings file and the log.
#include <string>

// The settings file: `iniOption` when given, else $VANTREL_INI, else the executable's path with
// ".ini" when that file exists, else ${XDG_CONFIG_HOME:-~/.config}/vantrel/<name>.ini.
std::string SettingsFilePath(const std::string& iniOption);
// The settings section: the executable's base name ("vantrel-cli").
std::string SettingsSection();
// `help` with "{section}" replaced by the settings section and "{settings}" by where the
// settings file is looked for without --ini and which file that is now, from the search
// itself; the text is wrapped to `width` columns, each line starting in the marker's column.
std::string HelpWithSettings(const std::string& help, size_t width = 92);

// "" when the settings file can be used: missing (the first write creates it) or a readable
// regular file that reads as settings. Else the reason, for the user. A FIFO, a device or a
// folder is refused without being opened, and so is a file that holds bytes no editor of
// settings writes (named with their offset), UTF-16 text, a HEX file or a firmware container
// (named with the line): a mistyped name must not get a section appended.
std::string SettingsFileProblem(const std::string& path);
// "" when the settings file can be written back at the end of a run; else the reason. A
// symbolic link is refused: the writer would replace or append to whatever it names. A file in
// a folder that does not exist is refused too, unless it is the per-user folder, which the
// first write creates.
std::string SettingsWriteProblem(const std::string& path);
// "" when the folder of the settings file takes the file the settings are written through;
// else what this run will not keep, said before the run (the run goes on with the values
// read, as the settings layer does with a file it cannot write).
std::string SettingsFolderProblem(const std::string& path);
// "" when the log file can be written (it is created if missing); else the reason. Only a
// regular file will do, and a symbolic link must lead to one that exists.
std::string LogFileProblem(const std::string& path);
