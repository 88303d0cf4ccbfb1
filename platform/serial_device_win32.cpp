/*
 * Builds COM device names from port numbers and brings different spellings to one form, so
 * "//./com7" and "COM7" both become "\\.\COM7".
 */
#include "platform/serial_device.h"

std::string SerialDeviceForPort(uint16_t n) {
  if (n == 0) return {};
  return "\\\\.\\COM" + std::to_string(n);
}

std::string SerialDeviceIdentity(const std::string& device) {
  std::string s = device;
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  if (s.rfind("\\\\.\\", 0) == 0) s = s.substr(4);
  // COM7 and \\.\COM7 are one port.
  bool comPort = s.size() > 3 && s.compare(0, 3, "COM") == 0;
  // One character that is no digit, as in "COMX", makes it an ordinary name.
  for (size_t i = 3; comPort && i < s.size(); ++i) comPort = s[i] >= '0' && s[i] <= '9';
  return comPort ? "\\\\.\\" + s : s;
}
