#pragma once
// The comm calls of serial_port_win32.cpp go through this table, so that tests can play a
// driver that fails the way real ones do when their device goes (ERROR_DEVICE_REMOVED,
// ERROR_ACCESS_DENIED, reads that return nothing at once, ...): wine's ports cannot.
#include <windows.h>

struct SerialDriverCalls {
  BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* clearCommError)(HANDLE, LPDWORD, LPCOMSTAT);
  BOOL(WINAPI* setCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
};
// The system's functions unless a test put others in their place.
extern SerialDriverCalls g_serialDriver;

// A port number for a handle that is open already, as SerialOpen would give it, at `baud`
// for the time limits; the port owns the handle from now on. For tests.
int SerialAdoptHandle(HANDLE h, unsigned baud);
