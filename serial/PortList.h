#pragma once
// What the user needs to get at a device, and the serial devices of this machine.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "serial/PortName.h"

// One line for a user who may not use `device`: the device's group and how to join it, or
// whom to ask.
std::string AccessHint(const std::string& device);

// A serial device as the kernel offers it (a tty with a device behind it, not a virtual one).
struct SerialDeviceInfo {
  std::string path;          // its device node: /dev/ttyUSB0, /dev/ttyAMA0
  std::string name;          // its kernel name: ttyUSB0
  std::string driver;        // of the device behind it: ftdi_sio, cdc_acm, serial8250, ...
  std::string usbVendor;     // "0403"; empty when not on USB
  std::string usbProduct;    // "6001"
  std::string serial;        // the USB serial number, where there is one
  std::string product;       // the USB product name, where there is one
  std::vector<std::string> links;  // its /dev/serial/by-id and by-path names, as udev made them
  int uartType = -1;         // the serial core's "type" (0: no UART behind it); -1 when not told
  // How long the adapter holds received bytes before it passes them on (the FTDI latency
  // timer), where the system tells it; -1 when it does not.
  int latencyTimerMs = -1;
};

// Where ListPorts looks; tests hand it devices and a tree of their own.
struct PortsEnvironment {
  std::string devDir = "/dev";
  std::string procDir = "/proc";
  // The serial devices of this machine (udev's view of the tty class).
  std::function<std::vector<SerialDeviceInfo>()> enumerate;
  // Whether this user may read and write the device.
  std::function<bool(const std::string& device)> canUse;
  // Fallback when sysfs says nothing: whether a /dev/ttyS* device has a UART behind it.
  std::function<bool(const std::string& device)> uartAnswers;
};
PortsEnvironment SystemPortsEnvironment();

// The serial devices the system knows: udev's (from sysfs through libudev) on Linux, the
// ports SetupAPI lists on Windows.
std::vector<SerialDeviceInfo> SystemSerialDevices();

struct PortListing {
  struct Device {
    SerialDeviceInfo info;
    std::string path;                // /dev/ttyUSB0
    std::vector<std::string> byId;   // its /dev/serial/by-id/ names
    std::vector<std::string> byPath;  // its /dev/serial/by-path/ names: the socket it sits in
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
// `lookup` is asked once per ComDevice<n> key: hand it settings already read.
PortListing ListPorts(const PortsEnvironment& env, const SettingLookup& lookup);
