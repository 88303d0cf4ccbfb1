#include "serial/PortName.h"

#include <cctype>
#include <limits>

#include "platform/serial_device.h"

namespace {

// Decimal digits only, no sign, no blanks, within 1..65535; else 0.
uint16_t ParsePortNumber(const std::string& digits) {
  if (digits.empty()) return 0;
  uint32_t n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    n = n * 10 + static_cast<uint32_t>(c - '0');
    if (n > std::numeric_limits<uint16_t>::max()) return 0;
  }
  return static_cast<uint16_t>(n);
}

}  // namespace

uint16_t ParseComName(const std::string& s) {
  if (s.size() > 3 && std::toupper(static_cast<unsigned char>(s[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(s[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(s[2])) == 'M') {
    return ParsePortNumber(s.substr(3));
  }
  return ParsePortNumber(s);
}

std::string ComDevicePath(uint16_t n, const std::function<std::string(const std::string& key)>& lookup) {
  if (n == 0) return {};
  if (lookup) {
    std::string device = lookup("ComDevice" + std::to_string(n));
    if (!device.empty()) return device;
  }
  return SerialDeviceForPort(n);
}
