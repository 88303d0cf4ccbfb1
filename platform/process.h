#pragma once
#include <string>

// Full path of the running executable (the host program when inside the library).
std::string ExecutablePath();
// The executable's file name without its extension ("vantrel-cli"; "Vantrel2" of Vantrel2.exe):
// the name its settings section and settings file are given.
std::string ExecutableBaseName();
// The executable's path with its extension replaced by `ext` (".ini", ".log"): the files that
// may stand beside a portable copy.
std::string ExecutablePathWithExt(const std::string& ext);
// Current working directory, with a trailing '/'.
std::string CurrentDirectory();
