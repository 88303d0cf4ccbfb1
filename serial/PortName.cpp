#include "serial/PortName.h"

#include <cctype>
#include <limits>

#include "platform/serial_device.h"

namespace {

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= s.size() ||
        std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// The digits a port name carries, or "" when it is no port name: "COM12", "\\.\COM12",
// "//./com12", "12".
std::string PortDigits(const std::string& name, bool& isName) {
  std::string rest = name;
  if (StartsWithNoCase(rest, "\\\\.\\") || StartsWithNoCase(rest, "//./")) rest = rest.substr(4);
  if (StartsWithNoCase(rest, "COM")) rest = rest.substr(3);
  isName = AllDigits(rest);
  return isName ? rest : std::string();
}

// Decimal digits within 1..65535; else 0.
uint16_t ParsePortNumber(const std::string& digits) {
  uint32_t n = 0;
  for (char c : digits) {
    n = n * 10 + static_cast<uint32_t>(c - '0');
    if (n > std::numeric_limits<uint16_t>::max()) return 0;
  }
  return static_cast<uint16_t>(n);
}

}  // namespace

uint16_t PortNumberOf(const std::string& name) {
  bool isName = false;
  const std::string digits = PortDigits(name, isName);
  return isName ? ParsePortNumber(digits) : 0;
}

std::string ComDevicePath(uint16_t n, const SettingLookup& lookup) {
  if (n == 0) return {};
  if (lookup) {
    std::string device = lookup("ComDevice" + std::to_string(n));
    if (!device.empty()) return device;
  }
  return SerialDeviceForPort(n);
}

NamedPort ResolvePort(const std::string& argument, const SettingLookup& lookup) {
  if (argument.empty()) throw E_PortArgument("the port is empty");
  NamedPort port;
  bool isName = false;
  const std::string digits = PortDigits(argument, isName);
  if (isName) {
    port.wCOM = ParsePortNumber(digits);
    if (port.wCOM == 0) throw E_PortArgument("port number '" + argument + "' is out of range (1..65535)");
    port.sDevice = ComDevicePath(port.wCOM, lookup);
    port.sIdentity = SerialDeviceIdentity(port.sDevice);
    return port;
  }

  // A device path: the first port number that leads to it. The system's own devices for the
  // port numbers are their own names; only the settings' devices are followed, so that a
  // run looks up a few names, not hundreds.
  port.sDevice = argument;
  port.sIdentity = SerialDeviceIdentity(argument);
  port.wCOM = 1;
  for (uint16_t n = 1; n <= kHighestMappedPort; ++n) {
    const std::string configured = lookup ? lookup("ComDevice" + std::to_string(n)) : std::string();
    const bool same = configured.empty() ? SerialDeviceForPort(n) == port.sIdentity
                                         : (configured == argument || SerialDeviceIdentity(configured) == port.sIdentity);
    if (same) {
      port.wCOM = n;
      break;
    }
  }
  return port;
}
