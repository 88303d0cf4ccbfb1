#pragma once
// Which device a --port argument means, what the user needs to get at a device, and the
// serial devices of this machine.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The settings lookup (key -> value, "" when missing) of the profile in force.
using SettingLookup = std::function<std::string(const std::string& key)>;

// Port numbers that the settings can map to devices (ComDevice1 .. ComDevice256).
constexpr uint16_t kHighestMappedPort = 256;

struct PortChoice {
  uint16_t wCOM = 0;    // for the port's status text
  std::string sDevice;  // what is opened; empty only for port number 0
};

// A --port argument that names no port: a number out of range, or nothing.
class E_PortArgument : public std::invalid_argument {
 public:
  explicit E_PortArgument(const std::string& what) : std::invalid_argument(what) {}
};

// "COMn" (any case) or a bare number n: port n, its device from ComDevice<n> or
// /dev/ttyS<n-1>. Anything else is a device path: the port number of the first COMn that
// leads to the same device, or 1 when none does. Throws E_PortArgument.
PortChoice ResolvePort(const std::string& argument, const SettingLookup& lookup);

// One line for a user who may not use `device`: the device's group and how to join it, or
// whom to ask.
std::string AccessHint(const std::string& device);

// Where ListPorts looks; tests point it at a tree of their own.
struct PortsEnvironment {
  std::string devDir = "/dev";
  std::string sysTtyDir = "/sys/class/tty";
  std::string procDir = "/proc";
  // Whether this user may read and write the device.
  std::function<bool(const std::string& device)> canUse;
  // Fallback when sysfs says nothing: whether a /dev/ttyS* device has a UART behind it.
  std::function<bool(const std::string& device)> uartAnswers;
};
PortsEnvironment SystemPortsEnvironment();

struct PortListing {
  struct Device {
    std::string path;                // /dev/ttyUSB0
    std::vector<std::string> byId;   // its /dev/serial/by-id/ names
    std::vector<uint16_t> ports;     // the COMn that lead to it
    std::string accessHint;          // empty when the user may use it
  };
  struct Mapping {                   // a ComDevice<n> key whose device was not listed
    uint16_t port = 0;
    std::string target;
    bool present = false;
  };
  std::vector<Device> devices;
  std::vector<Mapping> otherMappings;
  std::vector<std::string> warnings;  // services that take hold of serial adapters
};
PortListing ListPorts(const PortsEnvironment& env, const SettingLookup& lookup);
