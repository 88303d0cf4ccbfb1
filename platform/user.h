#pragma once
// Who runs the program, and on which computer: for a port's owner check, the report and the
// settings' home.
#include <string>

// This computer's name; "" when the system does not tell it.
std::string HostName();
// The user's home folder ($HOME, else the user database; %USERPROFILE% on Windows); "" when
// there is none.
std::string HomeDirectory();
