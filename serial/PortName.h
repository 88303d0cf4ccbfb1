#pragma once
// Port names: which port a name or number means, and which device stands behind a port.
// One rule on every system; the system itself only says what its device for port n is called
// and which name a device is known by (platform/serial_device.h).
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// The settings lookup (key -> value, "" when missing) of the profile in force.
using SettingLookup = std::function<std::string(const std::string& key)>;

// Port numbers that the settings can map to devices (ComDevice1 .. ComDevice256).
constexpr uint16_t kHighestMappedPort = 256;

// The port number a name gives: "COMn", "\\.\COMn" and "//./COMn" (any case) and a bare
// number n give n within 1..65535; anything else, and COM0, gives 0.
uint16_t PortNumberOf(const std::string& name);

// The device of port n: the value of the settings key ComDevice<n> when set, else the
// system's device for it (/dev/ttyS<n-1>, \\.\COM<n>). Empty for n = 0.
std::string ComDevicePath(uint16_t n, const SettingLookup& lookup);

// The port a --port argument names, resolved once for the whole run.
struct NamedPort {
  uint16_t wCOM = 0;      // for the port's status text
  std::string sDevice;    // what is opened
  std::string sIdentity;  // the device once links are followed: equal for the same device
};

// A --port argument that names no port: COM0, a number out of range, or nothing.
class E_PortArgument : public std::invalid_argument {
 public:
  explicit E_PortArgument(const std::string& what) : std::invalid_argument(what) {}
};

// A port name (see PortNumberOf): port n, its device from ComDevice<n> or the system's. Anything
// else is a device path: the port number of the first COMn that leads to the same device, or 1
// when none does. Throws E_PortArgument.
NamedPort ResolvePort(const std::string& argument, const SettingLookup& lookup);
