// The --port argument and the listing of this machine's ports on Windows: the ports are the
// COMn that SetupAPI knows. Listing never opens a port: opening moves its lines, and on some
// machines COM1 is a device of its own.
#include "serial/PortList.h"

#include <windows.h>
#include <setupapi.h>
#include <initguid.h>
#include <devguid.h>

#include <algorithm>
#include <map>

#include "platform/serial_device.h"
#include "serial/PortName.h"

namespace {

// The interface class of serial ports ({86E0D1E0-8089-11D0-9CE4-08003E301F73}).
const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// COM7, com7, \\.\COM7 and //./COM7 are one port.
std::string Canonical(const std::string& device) { return SerialDeviceIdentity(device); }

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return "";
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring RegistryText(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD property) {
  wchar_t buf[1024] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &dev, property, &type, reinterpret_cast<BYTE*>(buf),
                                         sizeof buf - sizeof(wchar_t), nullptr))
    return L"";
  return buf;  // for a multi-string, its first string
}

std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& dev) {
  HKEY key = SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  wchar_t buf[64] = {};
  DWORD size = sizeof buf - sizeof(wchar_t);
  DWORD type = 0;
  const bool ok = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) ==
                      ERROR_SUCCESS && type == REG_SZ;
  RegCloseKey(key);
  return ok ? Narrow(buf) : "";
}

// "VID_0403&PID_6001" in a hardware or instance id: the USB vendor and product.
std::string HexAfter(const std::string& id, const std::string& tag) {
  const size_t at = id.find(tag);
  if (at == std::string::npos || at + tag.size() + 4 > id.size()) return "";
  return Upper(id.substr(at + tag.size(), 4));
}

// Every port of the Ports class, the same way whether it sits on USB, PCI or a board.
std::vector<SerialDeviceInfo> SetupApiPorts() {
  std::vector<SerialDeviceInfo> found;
  for (const bool byInterface : {true, false}) {
    const HDEVINFO set = byInterface
        ? SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)
        : SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) continue;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
      const std::string name = PortNameOf(set, dev);
      if (Upper(name).rfind("COM", 0) != 0 || PortNumberOf(name) == 0) continue;  // LPT ports share the class
      if (std::any_of(found.begin(), found.end(), [&](const SerialDeviceInfo& d) { return d.name == name; }))
        continue;
      SerialDeviceInfo info;
      info.name = Upper(name);
      info.path = "\\\\.\\" + info.name;
      info.product = Narrow(RegistryText(set, dev, SPDRP_FRIENDLYNAME));
      info.driver = Narrow(RegistryText(set, dev, SPDRP_SERVICE));
      wchar_t instance[512] = {};
      std::string instanceId;
      if (SetupDiGetDeviceInstanceIdW(set, &dev, instance, 511, nullptr)) instanceId = Narrow(instance);
      const std::string hardware = Upper(Narrow(RegistryText(set, dev, SPDRP_HARDWAREID)));
      const std::string upperInstance = Upper(instanceId);
      info.usbVendor = HexAfter(hardware, "VID_");
      info.usbProduct = HexAfter(hardware, "PID_");
      if (info.usbVendor.empty()) info.usbVendor = HexAfter(upperInstance, "VID_");
      if (info.usbProduct.empty()) info.usbProduct = HexAfter(upperInstance, "PID_");
      // USB\VID_0403&PID_6001\A1B2C3: the last part is the adapter's serial number, unless
      // Windows made one up (it then holds '&').
      if (upperInstance.rfind("USB\\", 0) == 0 || upperInstance.rfind("FTDIBUS\\", 0) == 0) {
        const size_t slash = instanceId.rfind('\\');
        const std::string last = slash == std::string::npos ? "" : instanceId.substr(slash + 1);
        if (!last.empty() && last.find('&') == std::string::npos) info.serial = last;
      }
      found.push_back(info);
    }
    SetupDiDestroyDeviceInfoList(set);
  }
  return found;
}

}  // namespace

std::string AccessHint(const std::string& device) {
  return "no access to " + device + ": another program has the port open, or this user may not use "
         "it; close the other program (a terminal, a second download) and try again";
}

std::vector<SerialDeviceInfo> SystemSerialDevices() { return SetupApiPorts(); }

PortsEnvironment SystemPortsEnvironment() {
  PortsEnvironment env;
  env.devDir.clear();
  env.procDir.clear();
  env.enumerate = SetupApiPorts;
  // Whether the port is free could be told only by opening it; the listing does not.
  env.canUse = nullptr;
  env.uartAnswers = nullptr;
  return env;
}

PortListing ListPorts(const PortsEnvironment& env, const SettingLookup& lookup) {
  PortListing listing;
  std::vector<SerialDeviceInfo> infos = env.enumerate ? env.enumerate() : std::vector<SerialDeviceInfo>{};
  std::sort(infos.begin(), infos.end(), [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) {
    return PortNumberOf(a.name) != PortNumberOf(b.name) ? PortNumberOf(a.name) < PortNumberOf(b.name) : a.name < b.name;
  });
  for (const SerialDeviceInfo& info : infos) {
    PortListing::Device device;
    device.info = info;
    device.path = info.path;
    listing.devices.push_back(device);
  }
  std::map<std::string, PortListing::Device*> byCanonical;
  for (PortListing::Device& device : listing.devices) byCanonical[Canonical(device.path)] = &device;

  // Every port number that leads to a listed port: its ComDevice<n> key, else COMn itself.
  for (uint16_t n = 1; n <= kHighestMappedPort; ++n) {
    const std::string configured = lookup ? lookup("ComDevice" + std::to_string(n)) : "";
    const std::string target = configured.empty() ? ComDevicePath(n, nullptr) : configured;
    const auto it = byCanonical.find(Canonical(target));
    if (it != byCanonical.end()) {
      it->second->ports.push_back(n);
    } else if (!configured.empty()) {
      const unsigned long other = PortNumberOf(Canonical(configured));
      const bool present = std::any_of(listing.devices.begin(), listing.devices.end(),
                                       [&](const PortListing::Device& d) { return PortNumberOf(d.info.name) == other && other > 0; });
      listing.otherMappings.push_back({n, configured, present});
    }
  }
  for (PortListing::Device& device : listing.devices) {
    if (env.canUse && !env.canUse(device.path)) device.accessHint = AccessHint(device.path);
  }
  return listing;
}
