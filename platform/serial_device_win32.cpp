#include "platform/serial_device.h"

std::string SerialDeviceForPort(uint16_t n) {
  if (n == 0) return {};
  return "\\\\.\\COM" + std::to_string(n);
}
