#include "settings/Profile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/ini_file.h"
#include "platform/process.h"
#include "container/DateiName.h"

namespace {

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "";
}

// mkdir -p for the folders above the file; 0700 as the XDG base directory rules ask.
void CreateParentDirectories(const std::string& file) {
  for (size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    (void)::mkdir(file.substr(0, slash).c_str(), 0700);  // existing ones simply stay
  }
}

}  // namespace

std::string SystemWideProfilePath() {
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && config[0] == '/') {
    base = config;
  } else {
    const std::string home = HomeDirectory();
    if (home.empty()) return "";
    base = home + "/.config";
  }
  if (base.back() != '/') base += '/';
  return base + "vantrel/profile.ini";
}

TProfile::TProfile(const std::string& sSection, const std::string& sFileName)
    : sSection(sSection),
      sFileName(sFileName.empty() ? TDateiName(ExecutablePath()).GetPathWithExt(".ini")
                                  : sFileName) {}

TProfile::TProfile(SystemWideStore, const std::string& sSection)
    : sSection(sSection), sFileName(SystemWideProfilePath()), fCreateDirectory(true) {}

TProfile TProfile::SystemWide(const std::string& sSection) {
  return TProfile(SystemWideStore{}, sSection);
}

std::string TProfile::GetString(const std::string& sKey, const std::string& sDefault) const {
  // Win32 hands the default back through the same 255-character buffer.
  return CutToChars(IniReadValue(sFileName, sSection, sKey).value_or(sDefault), kIniMaxValueChars);
}

void TProfile::PutString(const std::string& sKey, const std::string& sValue) {
  if (sFileName.empty()) return;
  if (fCreateDirectory) CreateParentDirectories(sFileName);
  (void)IniWriteValue(sFileName, sSection, sKey, sValue);
}
