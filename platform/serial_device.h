#pragma once
// What this system calls its serial devices: the device that stands for port number n
// (/dev/ttyS<n-1> on Linux, \\.\COM<n> on Windows, the form that reaches COM10 and above too;
// empty for 0), and the name a device is known by once links and spellings are set aside, so
// that two names of one device compare equal.
#include <cstdint>
#include <string>

std::string SerialDeviceForPort(uint16_t n);
// Linux: the path with every link followed (/dev/serial/by-id/... -> /dev/ttyUSB0); the text
// itself when it cannot be followed. Windows: \\.\COMn in capitals for any spelling of a
// COM port; other names in capitals with '\' for '/', without a leading \\.\.
std::string SerialDeviceIdentity(const std::string& device);
