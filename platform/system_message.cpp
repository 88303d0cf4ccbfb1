// On POSIX systems the system's code is errno, and its words are strerror's.
#include <cstring>

#include "platform/system_error.h"

std::string SystemCodeMessage(unsigned long code) { return std::strerror(static_cast<int>(code)); }
