// vantrel-cli ports: the serial devices of this machine, what each one is, and the COMn each
// one is.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/Args.h"
#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/Setup.h"
#include "settings/SettingKeys.h"
#include "platform/ini_file.h"
#include "serial/PortList.h"
#include "settings/Convert.h"

namespace {

// HelpWithSettings fills the two markers in braces before this is printed. The column where
// {settings} stands becomes the indent of the wrapped text put there, so moving the marker moves
// the whole paragraph.
const char kHelp[] =
    "usage: vantrel-cli ports [--ini FILE] [--json]\n"
    "\n"
    "Lists every serial device the kernel offers (as udev sees the tty devices that have\n"
    "hardware behind them: ttyS with a UART, ttyUSB, ttyACM, ttyAMA, ttymxc, ttySC, ...),\n"
    "with its driver, USB vendor:product, serial number, product name and latency timer (how\n"
    "long an FTDI adapter holds received bytes back) where there is one,\n"
    "its /dev/serial/by-id and /dev/serial/by-path names, and the port numbers COMn that\n"
    "lead to it with the settings in force: COMn is /dev/ttyS<n-1> unless the setting\n"
    "ComDevice<n> names another device. A by-path name stays with the socket of a hub, so a\n"
    "station names its ports by it. Warns where this user may not use a device and where a\n"
    "service that takes hold of serial adapters (ModemManager, brltty) is running. Nothing\n"
    "is opened that could move the lines of a connected device, and the settings are only\n"
    "read.\n"
    "\n"
    "  --ini FILE   the settings file, section [{section}].\n"
    "               {settings}\n"
    "  --json       the same as one JSON object\n"
    "\n"
    "exit codes: 0 listed; 2 usage error or unreadable settings file\n";

// Joins the known facts with ", " and leaves out the missing ones, so a device without any gives
// "". The second half of each sum is in parentheses because "" or ", " and the literal after it
// are both plain char pointers, which cannot be added.
std::string UsbText(const SerialDeviceInfo& info) {
  std::string text;
  if (!info.driver.empty()) text = "driver " + info.driver;
  // One half of the pair is enough: a vendor 0403 without a product gives "USB 0403:".
  if (!info.usbVendor.empty() || !info.usbProduct.empty())
    text += (text.empty() ? "" : ", ") + ("USB " + info.usbVendor + ":" + info.usbProduct);
  if (!info.serial.empty()) text += (text.empty() ? "" : ", ") + ("serial " + info.serial);
  if (!info.product.empty()) text += (text.empty() ? "" : ", ") + ("\"" + info.product + "\"");
  // A negative value means that there is no timer; 0 ms is a real value and is shown.
  if (info.latencyTimerMs >= 0)
    text += (text.empty() ? "" : ", ") + ("latency timer " + std::to_string(info.latencyTimerMs) + " ms");
  return text;
}

// A default-constructed json value is null, so a reader of the output can tell a missing text by
// its type.
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(Utf8Text(text));
}

// Starting from array() makes an empty list print as []; a default-constructed value that nothing
// is pushed to would print as null.
nlohmann::ordered_json Texts(const std::vector<std::string>& texts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& t : texts) list.push_back(Utf8Text(t));
  return list;
}

// Builds the whole listing as one object and prints it at the end. ordered_json keeps the order of
// insertion, so the order of the statements here is the order of the keys in the output. Warnings
// and access hints go into the object too, which keeps stdout one parsable JSON text.
void PrintJson(const PortListing& listing, const std::string& iniPath, const std::string& section, long baud) {
  nlohmann::ordered_json j;
  j["settings"] = {{"file", Utf8Text(iniPath)}, {"section", Utf8Text(section)}, {"baud", baud}};
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const PortListing::Device& d : listing.devices) {
    nlohmann::ordered_json dev;
    dev["path"] = Utf8Text(d.path);
    dev["name"] = Utf8Text(d.info.name);
    dev["driver"] = TextOrNull(d.info.driver);
    // Null only when both halves are missing; with one of them the object holds the other as an
    // empty string. Both branches are spelled as ordered_json because the conditional needs one
    // common type.
    dev["usb"] = d.info.usbVendor.empty() && d.info.usbProduct.empty()
                     ? nlohmann::ordered_json()
                     : nlohmann::ordered_json{{"vendor", Utf8Text(d.info.usbVendor)},
                                              {"product", Utf8Text(d.info.usbProduct)}};
    dev["serial"] = TextOrNull(d.info.serial);
    dev["product"] = TextOrNull(d.info.product);
    dev["latency_timer_ms"] =
        d.info.latencyTimerMs >= 0 ? nlohmann::ordered_json(d.info.latencyTimerMs) : nlohmann::ordered_json();
    dev["by_id"] = Texts(d.byId);
    dev["by_path"] = Texts(d.byPath);
    // Made anew for each device, so one that no COMn leads to gets [].
    nlohmann::ordered_json ports = nlohmann::ordered_json::array();
    for (uint16_t n : d.ports) ports.push_back("COM" + std::to_string(n));
    dev["ports"] = ports;
    dev["access_hint"] = TextOrNull(d.accessHint);
    devices.push_back(dev);
  }
  j["devices"] = devices;
  nlohmann::ordered_json mappings = nlohmann::ordered_json::array();
  for (const PortListing::Mapping& m : listing.otherMappings)
    mappings.push_back({{"port", "COM" + std::to_string(m.port)}, {"target", Utf8Text(m.target)}, {"present", m.present}});
  j["other_mappings"] = mappings;
  j["warnings"] = Texts(listing.warnings);
  std::printf("%s\n", j.dump(2).c_str());
}

// A listing that did not reach its reader is a failure, not a success with nothing shown.
int StdoutChecked() {
  // stdout is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier, which the flush alone need not report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "vantrel-cli ports: cannot write the output: %s\n", std::strerror(errno));
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

int RunPorts(const Arguments& args) {
  ParsedArgs parsed;
  try {
    parsed = ParseArgs(args, ArgRules{{"--ini"}, {"--json"}, 0, 0});
  } catch (const UsageError& e) {
    return ReportUsageError("ports", e.what());
  }
  // Answered before the settings file is checked, so an unreadable file does not keep the user
  // from the help.
  if (parsed.help) {
    std::fputs(HelpWithSettings(kHelp).c_str(), stdout);
    return kExitOk;
  }

  const std::string iniPath = SettingsFilePath(parsed.Value("--ini"));
  // A file that does not exist is no problem here and leads to the defaults; one that cannot be
  // read, or that holds something other than settings, ends the run before anything is listed.
  if (const std::string problem = SettingsFileProblem(iniPath); !problem.empty()) {
    ReportError("cannot read the settings file " + iniPath + ": " + problem);
    return kExitUsage;
  }
  // One read of the file for the 256 port numbers and the rate.
  const std::string section = SettingsSection();
  const std::map<std::string, std::string> settings = IniReadSection(iniPath, section);
  // Searches the section read above under the key in lower case, so "ComDevice5" is looked up as
  // "comdevice5". Only A to Z are changed, whatever the locale. A missing key gives "", the same
  // as an empty value. The map is held by reference and must outlive the lookup.
  const SettingLookup lookup = [&settings](const std::string& key) {
    std::string lower = key;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto it = settings.find(lower);
    return it == settings.end() ? std::string() : it->second;
  };
  const std::string baudText = lookup(kSettingBaud.sKey);
  // A Baud that is missing or empty takes the setting's default.
  const int32_t baud = StrToIntLenient(baudText.empty() ? kSettingBaud.sDefault : baudText);

  // Both forms of output below print from this one listing, so they cannot disagree about the
  // devices.
  const PortListing listing = ListPorts(SystemPortsEnvironment(), lookup);
  if (parsed.Flag("--json")) {
    PrintJson(listing, iniPath, section, static_cast<long>(baud));
    return StdoutChecked();
  }
  std::printf("settings: %s [%s], Baud %ld\n", iniPath.c_str(), section.c_str(), static_cast<long>(baud));
  if (listing.devices.empty()) std::printf("no serial devices found\n");
  for (const PortListing::Device& device : listing.devices) {
    std::string ports;
    // Joined by blanks, as in "COM1 COM5"; a device without a number shows the path to pass to
    // --port instead.
    for (uint16_t n : device.ports) ports += (ports.empty() ? "" : " ") + ("COM" + std::to_string(n));
    if (ports.empty()) ports = "(no COMn; use --port " + device.path + ")";
    // The path is padded to 16 columns; a longer one is not cut but pushes the ports to the right.
    std::printf("%-16s %s\n", device.path.c_str(), ports.c_str());
    if (const std::string usb = UsbText(device.info); !usb.empty()) std::printf("    %s\n", usb.c_str());
    for (const std::string& name : device.byId) std::printf("    by-id: %s\n", name.c_str());
    for (const std::string& name : device.byPath) std::printf("    by-path: %s\n", name.c_str());
    if (!device.accessHint.empty()) std::printf("    warning: %s\n", device.accessHint.c_str());
  }
  // These mappings follow the devices, each with the setting it belongs to: port 7 with target
  // /dev/ttyUSB3 and present false prints "COM7 -> /dev/ttyUSB3 (ComDevice7), not present".
  for (const PortListing::Mapping& m : listing.otherMappings) {
    std::printf("COM%u -> %s (ComDevice%u)%s\n", static_cast<unsigned>(m.port), m.target.c_str(),
                static_cast<unsigned>(m.port), m.present ? "" : ", not present");
  }
  for (const std::string& w : listing.warnings) std::printf("warning: %s\n", w.c_str());
  // The text form ends in the same check as the JSON form, so output that was cut short changes
  // the exit code here too.
  return StdoutChecked();
}
