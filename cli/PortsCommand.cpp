// vantrel-cli ports: the serial devices of this machine and the COMn each one is.
#include <cstdio>
#include <string>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "serial/PortList.h"
#include "cli/Setup.h"
#include "settings/Convert.h"
#include "settings/Profile.h"

namespace {

const char kHelp[] =
    "usage: vantrel-cli ports [--ini FILE]\n"
    "\n"
    "Lists the serial devices of this machine (/dev/ttyS* with a UART behind them,\n"
    "/dev/ttyUSB*, /dev/ttyACM*), their /dev/serial/by-id names, and the port numbers COMn\n"
    "that lead to each with the settings in force: COMn is /dev/ttyS<n-1> unless the setting\n"
    "ComDevice<n> names another device. Warns where this user may not use a device and where\n"
    "a service that takes hold of serial adapters (ModemManager, brltty) is running.\n"
    "Nothing is opened that could move the lines of a connected device, and the settings\n"
    "are only read.\n"
    "\n"
    "  --ini FILE   the settings file (default: vantrel-cli.ini beside the program)\n"
    "\n"
    "exit codes: 0 listed; 2 usage error or unreadable settings file\n";

}  // namespace

int RunPorts(const Arguments& args) {
  ParsedArgs parsed;
  try {
    parsed = ParseArgs(args, ArgRules{{"--ini"}, {}, 0, 0});
  } catch (const UsageError& e) {
    return ReportUsageError("ports", e.what());
  }
  if (parsed.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }

  const std::string iniPath = SettingsFilePath(parsed.Value("--ini"));
  if (const std::string problem = SettingsFileProblem(iniPath); !problem.empty()) {
    ReportError("cannot read the settings file " + iniPath + ": " + problem);
    return kExitUsage;
  }
  const TProfile profile(SettingsSection(), iniPath);
  const SettingLookup lookup = [&profile](const std::string& key) { return profile.GetString(key, ""); };
  const int32_t baud = StrToIntLenient(profile.GetString("Baud", "38400"));

  const PortListing listing = ListPorts(SystemPortsEnvironment(), lookup);
  std::printf("settings: %s [%s], Baud %ld\n", iniPath.c_str(), profile.Section().c_str(),
              static_cast<long>(baud));
  if (listing.devices.empty()) std::printf("no serial devices found\n");
  for (const PortListing::Device& device : listing.devices) {
    std::string ports;
    for (uint16_t n : device.ports) ports += (ports.empty() ? "" : " ") + ("COM" + std::to_string(n));
    if (ports.empty()) ports = "(no COMn; use --port " + device.path + ")";
    std::printf("%-16s %s\n", device.path.c_str(), ports.c_str());
    for (const std::string& name : device.byId) std::printf("    by-id: %s\n", name.c_str());
    if (!device.accessHint.empty()) std::printf("    warning: %s\n", device.accessHint.c_str());
  }
  for (const PortListing::Mapping& m : listing.otherMappings) {
    std::printf("COM%u -> %s (ComDevice%u)%s\n", static_cast<unsigned>(m.port), m.target.c_str(),
                static_cast<unsigned>(m.port), m.present ? "" : ", not present");
  }
  for (const std::string& w : listing.warnings) std::printf("warning: %s\n", w.c_str());
  return kExitOk;
}
