#include "platform/serial_device.h"

std::string SerialDeviceForPort(uint16_t n) {
  if (n == 0) return {};
  return "/dev/ttyS" + std::to_string(n - 1);
}
