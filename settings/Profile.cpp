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

std::string LowerKey(std::string key) {
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Blanks around a key name are not part of it in the file either.
  const size_t first = key.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return key.substr(first, key.find_last_not_of(" \t") - first + 1);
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
  if (pHeld) {
    std::lock_guard<std::mutex> lock(pHeld->m);
    const auto it = pHeld->values.find(LowerKey(sKey));
    return CutToChars(it != pHeld->values.end() ? it->second : sDefault, kIniMaxValueChars);
  }
  // Win32 hands the default back through the same 255-character buffer.
  return CutToChars(IniReadValue(sFileName, sSection, sKey).value_or(sDefault), kIniMaxValueChars);
}

void TProfile::PutString(const std::string& sKey, const std::string& sValue) {
  if (sFileName.empty()) return;
  if (pHeld) {
    // Refused as the file write would refuse it, so that a held profile reads back the same.
    if (sValue.find_first_of("\r\n") != std::string::npos) return;
    std::lock_guard<std::mutex> lock(pHeld->m);
    pHeld->values[LowerKey(sKey)] = sValue;
    pHeld->puts[LowerKey(sKey)] = {sKey, sValue};
    return;
  }
  if (fCreateDirectory) CreateParentDirectories(sFileName);
  (void)IniWriteValue(sFileName, sSection, sKey, sValue);
}

void TProfile::Hold() {
  if (pHeld) return;
  auto held = std::make_shared<Held>();
  held->values = IniReadSection(sFileName, sSection);
  pHeld = std::move(held);
}

void TProfile::Flush() {
  if (!pHeld) return;
  std::map<std::string, std::pair<std::string, std::string>> puts;
  {
    std::lock_guard<std::mutex> lock(pHeld->m);
    puts.swap(pHeld->puts);
  }
  if (sFileName.empty()) return;
  if (fCreateDirectory && !puts.empty()) CreateParentDirectories(sFileName);
  for (const auto& put : puts) (void)IniWriteValue(sFileName, sSection, put.second.first, put.second.second);
}
