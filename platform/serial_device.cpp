/*
 * Maps port numbers to device paths, so port 3 is /dev/ttyS2, and resolves links to compare
 * devices.
 */
#include "platform/serial_device.h"

#include <climits>
#include <cstdlib>

std::string SerialDeviceForPort(uint16_t n) {
  if (n == 0) return {};
  return "/dev/ttyS" + std::to_string(n - 1);
}

std::string SerialDeviceIdentity(const std::string& device) {
  char buf[PATH_MAX];
  if (::realpath(device.c_str(), buf) != nullptr) return buf;
  return device;
}
