#pragma once
#include <string>

// Full path of the running executable (the host program when inside the library).
std::string ExecutablePath();
// Current working directory, with a trailing '/'.
std::string CurrentDirectory();
