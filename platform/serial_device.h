#pragma once
// The device that stands for port number n on this system: /dev/ttyS<n-1> on Linux,
// \\.\COM<n> on Windows (the form that reaches COM10 and above too). Empty for 0.
#include <cstdint>
#include <string>

std::string SerialDeviceForPort(uint16_t n);
