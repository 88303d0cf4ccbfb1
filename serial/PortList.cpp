#include "serial/PortList.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "serial/PortName.h"

namespace {

bool IsDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool StartsWithCom(const std::string& s) {
  return s.size() > 3 && (s[0] == 'C' || s[0] == 'c') && (s[1] == 'O' || s[1] == 'o') &&
         (s[2] == 'M' || s[2] == 'm');
}

// The path a device is known by once links are followed; the text itself when it cannot be.
std::string Canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  return path;
}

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

// The kinds of serial devices listed, in this order; ttyS only where a UART answers.
const char* const kDeviceKinds[] = {"ttyS", "ttyUSB", "ttyACM"};

bool MatchKind(const std::string& name, const std::string& kind, unsigned long& number) {
  if (name.compare(0, kind.size(), kind) != 0) return false;
  const std::string digits = name.substr(kind.size());
  if (!IsDigits(digits) || digits.size() > 6) return false;
  number = std::stoul(digits);
  return true;
}

// sysfs tells the UART type of a ttyS port without opening it (opening would raise DTR and
// RTS on a device that may be connected). -1 when it does not say.
int SysfsUartType(const std::string& sysTtyDir, const std::string& name) {
  std::ifstream in(sysTtyDir + "/" + name + "/type");
  int type;
  if (in >> type) return type;
  return -1;
}

}  // namespace

PortChoice ResolvePort(const std::string& argument, const SettingLookup& lookup) {
  PortChoice choice;
  const std::string digits = StartsWithCom(argument) ? argument.substr(3) : argument;
  if (IsDigits(digits)) {
    if (digits.size() > 5 || std::stoul(digits) > UINT16_MAX)
      throw E_PortArgument("port number '" + argument + "' is out of range");
    choice.wCOM = static_cast<uint16_t>(std::stoul(digits));
    choice.sDevice = ComDevicePath(choice.wCOM, lookup);
    return choice;
  }
  if (argument.empty()) throw E_PortArgument("the port is empty");

  choice.sDevice = argument;
  choice.wCOM = 1;
  const std::string device = Canonical(argument);
  for (uint16_t n = 1; n <= kHighestMappedPort; ++n) {
    if (Canonical(ComDevicePath(n, lookup)) == device) {
      choice.wCOM = n;
      break;
    }
  }
  return choice;
}

std::string AccessHint(const std::string& device) {
  struct stat st;
  if (::stat(device.c_str(), &st) != 0)
    return "no permission to use " + device + "; ask the administrator for access";
  const std::string group = GroupName(st.st_gid);
  const bool groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP) && st.st_gid != 0;
  if (groupMayUse && ListedInGroup(st.st_gid)) {
    return "no permission to use " + device + ": you are in the group " + group +
           " now, but this session is not yet; log out and in again (or run: newgrp " + group + ")";
  }
  if (groupMayUse) {
    return "no permission to use " + device + ": it belongs to the group " + group +
           "; join it with: sudo usermod -aG " + group + " $USER (then log out and in again)";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "no permission to use " + device + " (owner " + UserName(st.st_uid) + ", group " +
         group + ", mode " + mode + "); ask the administrator for access (a udev rule)";
}

PortsEnvironment SystemPortsEnvironment() {
  PortsEnvironment env;
  env.canUse = [](const std::string& device) { return ::access(device.c_str(), R_OK | W_OK) == 0; };
  env.uartAnswers = [](const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct ss{};
    const bool told = ::ioctl(fd, TIOCGSERIAL, &ss) == 0;
    ::close(fd);
    return !told || ss.type != PORT_UNKNOWN;
  };
  return env;
}

PortListing ListPorts(const PortsEnvironment& env, const SettingLookup& lookup) {
  PortListing listing;

  // The devices, kind by kind, in number order.
  const std::vector<std::string> devEntries = DirectoryEntries(env.devDir);
  for (const char* kind : kDeviceKinds) {
    std::vector<std::pair<unsigned long, std::string>> found;
    for (const std::string& name : devEntries) {
      unsigned long number;
      if (!MatchKind(name, kind, number)) continue;
      const std::string path = env.devDir + "/" + name;
      if (std::string(kind) == "ttyS") {
        // Linux makes ttyS0..ttyS31 whether or not a UART is there.
        const int type = SysfsUartType(env.sysTtyDir, name);
        const bool answers = type >= 0 ? type != 0 : (env.uartAnswers && env.uartAnswers(path));
        if (!answers) continue;
      }
      found.emplace_back(number, path);
    }
    std::sort(found.begin(), found.end());
    for (const auto& f : found) {
      PortListing::Device device;
      device.path = f.second;
      listing.devices.push_back(device);
    }
  }

  std::map<std::string, PortListing::Device*> byCanonical;
  for (PortListing::Device& device : listing.devices) byCanonical[Canonical(device.path)] = &device;

  const std::string byIdDir = env.devDir + "/serial/by-id";
  std::vector<std::string> byIdNames = DirectoryEntries(byIdDir);
  std::sort(byIdNames.begin(), byIdNames.end());
  for (const std::string& name : byIdNames) {
    const auto it = byCanonical.find(Canonical(byIdDir + "/" + name));
    if (it != byCanonical.end()) it->second->byId.push_back(byIdDir + "/" + name);
  }

  // Every port number that leads to a device: its ComDevice<n> key, else ttyS<n-1>, as the
  // download resolves it (serial/PortName.h), here under env.devDir.
  for (uint16_t n = 1; n <= kHighestMappedPort; ++n) {
    const std::string configured = lookup ? lookup("ComDevice" + std::to_string(n)) : "";
    const std::string target =
        configured.empty() ? env.devDir + "/ttyS" + std::to_string(n - 1) : configured;
    const auto it = byCanonical.find(Canonical(target));
    if (it != byCanonical.end()) {
      it->second->ports.push_back(n);
    } else if (!configured.empty()) {
      struct stat st;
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
    std::ifstream in(env.procDir + "/" + pid + "/comm");
    std::string comm;
    if (!std::getline(in, comm)) continue;
    if (kGrabbers.count(comm)) running[comm].push_back(pid);
  }
  for (const auto& r : running) {
    std::string pids;
    for (const std::string& pid : r.second) pids += (pids.empty() ? "" : ", ") + pid;
    listing.warnings.push_back(kGrabbers.at(r.first) + " (pid " + pids + ")");
  }
  return listing;
}
