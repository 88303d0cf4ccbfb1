#pragma once
// Which device a port number stands for on this machine.
#include <cstdint>
#include <functional>
#include <string>

// "COMn" (any case) -> n; a plain number -> itself; anything else -> 0.
uint16_t ParseComName(const std::string& s);
// The device of port n: the value of the settings key ComDevice<n> when set (looked up with
// `lookup(key)`, empty when missing), else the system's device for it (/dev/ttyS<n-1>,
// \\.\COM<n>). Empty for n = 0.
std::string ComDevicePath(uint16_t n, const std::function<std::string(const std::string& key)>& lookup);
