#pragma once
// The serial layer's descriptors are small numbers, as on Linux; on Windows each stands for
// a HANDLE in the table of serial_port_win32.cpp. Only the Win32 sources of this layer see it.
#include <windows.h>

// The handle behind `fd`, or INVALID_HANDLE_VALUE for a number that is not open.
HANDLE SerialHandleOf(int fd);
