/*
 * Builds the Linux list of serial ports and words the hint for a user who is refused one.
 * SystemSerialDevices reads the tty devices from udev; ListPorts sorts and filters them, then adds
 * link names, port numbers, access hints and warnings about running services. ListPorts gets the
 * devices and the access check through the functions in PortsEnvironment, each of which may be
 * left empty; SystemPortsEnvironment fills in the real ones. Its device vector must be complete
 * before the map of pointers into it is built, since links and port numbers find their device
 * through that map.
 */
#include "serial/PortList.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "platform/serial_device.h"

namespace {

// The empty text is refused too, because some callers hand the text on to std::stoi, which throws
// when it finds no digits.
bool IsDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The path a device is known by once links are followed; the text itself when it cannot be.
std::string Canonical(const std::string& path) { return SerialDeviceIdentity(path); }

// A folder that cannot be opened gives an empty list, so a machine without /dev/serial/by-id
// simply adds no names. The order is whatever readdir delivers; a caller that needs one must sort.
std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// A group without an entry in the database is shown by its number, so the hint still has something
// to name.
std::string GroupName(gid_t gid) {
  if (const group* g = ::getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

std::string UserName(uid_t uid) {
  if (const passwd* p = ::getpwuid(uid)) return p->pw_name;
  return std::to_string(uid);
}

// Whether the user of this process is listed as a member of `gid` in the group database,
// which takes effect only for sessions started after the change.
bool ListedInGroup(gid_t gid) {
  const group* g = ::getgrgid(gid);
  if (g == nullptr) return false;
  const std::string me = UserName(::getuid());
  for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m)
    if (me == *m) return true;
  return false;
}

// Listing order: the classic kinds first, then the others by name; by number within a kind.
std::pair<int, std::pair<std::string, unsigned long>> SortKey(const std::string& name) {
  // "ttyUSB10" splits into "ttyUSB" and 10 and gives {1, {"ttyUSB", 10}}, which sorts after
  // ttyUSB2 although the plain text would sort before it. "ttyAMA0" is not among the first kinds
  // and gives {3, {"ttyAMA", 0}}.
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  const std::string kind = name.substr(0, digits);
  const std::string number = name.substr(digits);
  // Nine digits fit an unsigned long of any size, so std::stoul cannot throw here; longer numbers
  // count as 0.
  const unsigned long n = number.empty() || number.size() > 9 ? 0 : std::stoul(number);
  static const char* const kFirst[] = {"ttyS", "ttyUSB", "ttyACM"};
  for (int i = 0; i < 3; ++i)
    if (kind == kFirst[i]) return {i, {kind, n}};
  return {3, {kind, n}};
}

// A null device and a missing attribute both give "". Line ends and blanks are cut from the end,
// as IsDigits would otherwise refuse a number.
std::string Attr(udev_device* d, const char* name) {
  const char* v = d ? udev_device_get_sysattr_value(d, name) : nullptr;
  if (v == nullptr) return "";
  std::string s = v;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Unlike Attr, this needs a device that is not null. The value is copied, since the text belongs
// to the udev device.
std::string Property(udev_device* d, const char* name) {
  const char* v = udev_device_get_property_value(d, name);
  return v ? v : "";
}

}  // namespace

// Judges by the file's owner, group and mode alone and does not test access itself, so it makes
// sense only after access was refused.
std::string AccessHint(const std::string& device) {
  struct stat st;
  if (::stat(device.c_str(), &st) != 0)
    return "no permission to use " + device + "; ask the administrator for access";
  const std::string group = GroupName(st.st_gid);
  // The group helps only if it may both read and write: mode 0660 qualifies, 0640 does not. Group
  // 0 is left out so that nobody is told to join root's group.
  const bool groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP) && st.st_gid != 0;
  // This case must come before the next one, or a user who has already been added would be told to
  // join again.
  if (groupMayUse && ListedInGroup(st.st_gid)) {
    return "no permission to use " + device + ": you are in the group " + group +
           " now, but this session is not yet; log out and in again (or run: newgrp " + group + ")";
  }
  if (groupMayUse) {
    return "no permission to use " + device + ": it belongs to the group " + group +
           "; join it with: sudo usermod -aG " + group + " $USER (then log out and in again)";
  }
  // The mask leaves at most four octal digits, which fit the buffer with their terminator; 0660
  // prints as "0660".
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "no permission to use " + device + " (owner " + UserName(st.st_uid) + ", group " +
         group + ", mode " + mode + "); ask the administrator for access (a udev rule)";
}

std::vector<SerialDeviceInfo> SystemSerialDevices() {
  std::vector<SerialDeviceInfo> found;
  std::unique_ptr<udev, udev* (*)(udev*)> u(udev_new(), udev_unref);
  if (!u) return found;
  std::unique_ptr<udev_enumerate, udev_enumerate* (*)(udev_enumerate*)> e(udev_enumerate_new(u.get()),
                                                                          udev_enumerate_unref);
  // A failure gives the same empty list as a machine without serial devices; the caller cannot
  // tell the two apart.
  if (!e || udev_enumerate_add_match_subsystem(e.get(), "tty") < 0 || udev_enumerate_scan_devices(e.get()) < 0)
    return found;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
    std::unique_ptr<udev_device, udev_device* (*)(udev_device*)> d(
        udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)), udev_device_unref);
    if (!d || udev_device_get_devnode(d.get()) == nullptr) continue;
    // Consoles, pseudo-terminals and the like have no device behind them.
    udev_device* parent = udev_device_get_parent(d.get());
    // The parent belongs to `d`: it must not be released here and is valid only as long as `d` is.
    if (parent == nullptr) continue;
    SerialDeviceInfo info;
    info.path = udev_device_get_devnode(d.get());
    info.name = udev_device_get_sysname(d.get());
    // Newer kernels put a "port" device of the serial core between the tty and its driver.
    for (udev_device* p = parent; p != nullptr && info.driver.empty(); p = udev_device_get_parent(p)) {
      // The walk ends at the first name found, so a USB adapter shows its own driver and not that
      // of a hub further up.
      const char* drv = udev_device_get_driver(p);
      if (drv != nullptr && std::string(drv) != "port") info.driver = drv;
    }
    // The vendor and product attributes sit on the whole USB device, which can be several levels
    // above the tty; its interfaces do not carry them.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d.get(), "usb", "usb_device")) {
      info.usbVendor = Attr(usb, "idVendor");
      info.usbProduct = Attr(usb, "idProduct");
      info.serial = Attr(usb, "serial");
      info.product = Attr(usb, "product");
    }
    // Where sysfs does not tell, udev's rules may have.
    if (info.usbVendor.empty()) info.usbVendor = Property(d.get(), "ID_VENDOR_ID");
    if (info.usbProduct.empty()) info.usbProduct = Property(d.get(), "ID_MODEL_ID");
    if (info.serial.empty()) info.serial = Property(d.get(), "ID_SERIAL_SHORT");
    if (info.product.empty()) info.product = Property(d.get(), "ID_MODEL");
    const std::string type = Attr(d.get(), "type");
    // At most five digits keep std::stoi in range. Anything else leaves -1, which ListPorts takes
    // as "not told".
    if (IsDigits(type) && type.size() < 6) info.uartType = std::stoi(type);
    // ftdi_sio shows its latency timer on the USB serial port's device, the tty's parent.
    for (udev_device* p = parent; p != nullptr && info.latencyTimerMs < 0; p = udev_device_get_parent(p)) {
      const std::string latency = Attr(p, "latency_timer");
      if (IsDigits(latency) && latency.size() < 4) info.latencyTimerMs = std::stoi(latency);
      // Tested after the reading, so the first device of the "usb" subsystem is still asked, but
      // nothing above it.
      if (udev_device_get_subsystem(p) != nullptr && std::string(udev_device_get_subsystem(p)) == "usb") break;
    }
    udev_list_entry* link;
    udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(d.get())) {
      // Copied, because the list entries go away with `d` at the end of this round.
      info.links.push_back(udev_list_entry_get_name(link));
    }
    found.push_back(info);
  }
  return found;
}

PortsEnvironment SystemPortsEnvironment() {
  PortsEnvironment env;
  env.enumerate = SystemSerialDevices;
  // access checks for the real user of the process and does not open the device, so the port's
  // lines stay as they are.
  env.canUse = [](const std::string& device) { return ::access(device.c_str(), R_OK | W_OK) == 0; };
  env.uartAnswers = [](const std::string& device) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming this process's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct ss{};
    const bool told = ::ioctl(fd, TIOCGSERIAL, &ss) == 0;
    ::close(fd);
    // A driver that does not answer the request gets the benefit of the doubt; of the ports that
    // open, only one reported as PORT_UNKNOWN is dropped.
    return !told || ss.type != PORT_UNKNOWN;
  };
  return env;
}

PortListing ListPorts(const PortsEnvironment& env, const SettingLookup& lookup) {
  PortListing listing;

  // Every serial device the kernel offers, in the order of SortKey.
  std::vector<SerialDeviceInfo> infos = env.enumerate ? env.enumerate() : std::vector<SerialDeviceInfo>{};
  std::sort(infos.begin(), infos.end(), [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) {
    return SortKey(a.name) < SortKey(b.name);
  });
  for (const SerialDeviceInfo& info : infos) {
    // The serial core makes its ports whether or not a UART is there (ttyS0..ttyS31); type 0
    // says none is. Where it says nothing about a ttyS port, ask the port.
    if (info.uartType == 0) continue;
    // A ttyS5 with type -1 is asked; a ttyUSB0 with type -1 is kept unasked, as are all such ports
    // when uartAnswers is empty.
    if (info.uartType < 0 && info.name.compare(0, 4, "ttyS") == 0 && env.uartAnswers &&
        !env.uartAnswers(info.path))
      continue;
    PortListing::Device device;
    device.info = info;
    device.path = info.path;
    listing.devices.push_back(device);
  }

  // The map points into listing.devices, so from here on that vector must not grow or be
  // reordered.
  std::map<std::string, PortListing::Device*> byCanonical;
  for (PortListing::Device& device : listing.devices) byCanonical[Canonical(device.path)] = &device;

  // The names udev gives a device, and those found in the folders (where udev made the links
  // but the enumeration did not carry them).
  for (PortListing::Device& device : listing.devices) {
    // The sets put the names in order and drop duplicates.
    std::set<std::string> byId, byPath;
    for (const std::string& link : device.info.links) {
      if (link.find("/serial/by-id/") != std::string::npos) byId.insert(link);
      if (link.find("/serial/by-path/") != std::string::npos) byPath.insert(link);
    }
    device.byId.assign(byId.begin(), byId.end());
    device.byPath.assign(byPath.begin(), byPath.end());
  }
  for (const auto& [folder, member] : {std::make_pair(std::string("by-id"), &PortListing::Device::byId),
                                       std::make_pair(std::string("by-path"), &PortListing::Device::byPath)}) {
    const std::string dir = env.devDir + "/serial/" + folder;
    std::vector<std::string> names = DirectoryEntries(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // The entries are links; following them leads to the same key as the device node. Links to
      // devices that are not listed are passed over.
      const auto it = byCanonical.find(Canonical(dir + "/" + name));
      if (it == byCanonical.end()) continue;
      std::vector<std::string>& list = it->second->*member;
      // Names that udev already gave are not added twice; new ones go behind them.
      if (std::find(list.begin(), list.end(), dir + "/" + name) == list.end()) list.push_back(dir + "/" + name);
    }
  }

  // Every port number that leads to a device: its ComDevice<n> key, else ttyS<n-1>, as the
  // download resolves it (serial/PortName.h), here under env.devDir.
  for (uint16_t n = 1; n <= kHighestMappedPort; ++n) {
    // With ComDevice3 set to /dev/ttyUSB0, 3 joins the ports of ttyUSB0 and no longer stands for
    // ttyS2. One device can collect several numbers, in rising order.
    const std::string configured = lookup ? lookup("ComDevice" + std::to_string(n)) : "";
    const std::string target =
        configured.empty() ? env.devDir + "/ttyS" + std::to_string(n - 1) : configured;
    const auto it = byCanonical.find(Canonical(target));
    if (it != byCanonical.end()) {
      it->second->ports.push_back(n);
    } else if (!configured.empty()) {
      struct stat st;
      // Only configured targets are reported, since a missing default ttyS is ordinary. The flag
      // tells a path that exists but is not listed from one that is absent.
      listing.otherMappings.push_back({n, configured, ::stat(configured.c_str(), &st) == 0});
    }
  }

  for (PortListing::Device& device : listing.devices) {
    if (env.canUse && !env.canUse(device.path)) device.accessHint = AccessHint(device.path);
  }

  // Services known to open serial adapters on their own.
  static const std::map<std::string, std::string> kGrabbers = {
      {"ModemManager",
       "ModemManager is running: it probes serial adapters as modems and can disturb a "
       "download; stop it (sudo systemctl stop ModemManager) or keep it off the port"},
      {"brltty",
       "brltty is running: it takes hold of some USB serial adapters (CH341, CP210x); remove it "
       "if no braille display is used (sudo apt remove brltty)"},
  };
  std::map<std::string, std::vector<std::string>> running;
  for (const std::string& pid : DirectoryEntries(env.procDir)) {
    if (!IsDigits(pid)) continue;
    // A process may end between the folder listing and this read; the getline then fails and the
    // process is skipped.
    std::ifstream in(env.procDir + "/" + pid + "/comm");
    std::string comm;
    if (!std::getline(in, comm)) continue;
    // The kernel cuts comm to 15 characters, so a longer key in kGrabbers would never match.
    if (kGrabbers.count(comm)) running[comm].push_back(pid);
  }
  // One warning per service, however many processes it has: pids 812 and 840 give "(pid 812,
  // 840)".
  for (const auto& r : running) {
    std::string pids;
    for (const std::string& pid : r.second) pids += (pids.empty() ? "" : ", ") + pid;
    listing.warnings.push_back(kGrabbers.at(r.first) + " (pid " + pids + ")");
  }
  return listing;
}
