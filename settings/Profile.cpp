#include "settings/Profile.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/ini_file.h"
#include "platform/legacy_profile.h"
#include "platform/process.h"
#include "platform/settings_dir.h"

namespace {

bool InFolder(const std::string& file, const std::string& folder) {
  return !folder.empty() && file.size() > folder.size() &&
         file.compare(0, folder.size(), folder) == 0 &&
         file.find('/', folder.size()) == std::string::npos;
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

std::string UserSettingsDirectory() { return PlatformSettingsDirectory(); }

std::string SystemWideProfilePath() {
  const std::string dir = UserSettingsDirectory();
  return dir.empty() ? "" : dir + "profile.ini";
}

std::vector<ProfilePlace> ProgramProfilePlaces(const std::string& sIniOption) {
  std::vector<ProfilePlace> places;
  places.push_back({"--ini FILE", sIniOption, !sIniOption.empty()});
  const std::string env = EnvironmentValue("VANTREL_INI").value_or("");
  places.push_back({"$VANTREL_INI", env, !env.empty()});
  // An installed program's folder is not the user's to write in: a file there is used only
  // when someone has put it there.
  const std::string beside = ExecutablePathWithExt(".ini");
  places.push_back({beside + " when it is there", beside, PathStatus(beside).has_value()});
  const std::string dir = UserSettingsDirectory();
  // No home: reads give the defaults, writes are refused.
  const std::string user = dir.empty() ? beside : dir + ExecutableBaseName() + ".ini";
  places.push_back({user, user, true});

  bool taken = false;
  for (ProfilePlace& place : places) {
    place.fTaken = place.fTaken && !taken;
    taken = taken || place.fTaken;
  }
  return places;
}

std::string ProgramProfilePath(const std::string& sIniOption) {
  for (const ProfilePlace& place : ProgramProfilePlaces(sIniOption))
    if (place.fTaken) return place.sPath;
  return "";  // not reached: the last place is always taken
}

TProfile::TProfile(const std::string& sSection, const std::string& sFileName)
    : sSection(sSection),
      sFileName(sFileName.empty() ? ProgramProfilePath("") : sFileName),
      fCreateDirectory(InFolder(this->sFileName, UserSettingsDirectory())) {}

TProfile::TProfile(SystemWideStore, const std::string& sSection)
    : sSection(sSection), sFileName(SystemWideProfilePath()), fCreateDirectory(true) {}

TProfile TProfile::SystemWide(const std::string& sSection) {
  TProfile profile(SystemWideStore{}, sSection);
  // A host that has no settings of its own here yet takes those the original library kept
  // for it in the system's profile, once; that profile itself is only read.
  if (!profile.sFileName.empty() && IniReadSection(profile.sFileName, sSection).empty()) {
    const auto carried = ReadSystemProfileSection(sSection);
    if (!carried.empty()) MakeParentDirectories(profile.sFileName);
    for (const auto& value : carried)
      if (!IniWriteValue(profile.sFileName, sSection, value.first, value.second)) {
        profile.ReportWriteFailure(LastSystemError().message);
        break;
      }
  }
  return profile;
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

std::string TProfile::GetWholeString(const std::string& sKey, const std::string& sDefault) const {
  if (pHeld) {
    std::lock_guard<std::mutex> lock(pHeld->m);
    const auto it = pHeld->values.find(LowerKey(sKey));
    return it != pHeld->values.end() ? it->second : sDefault;
  }
  return IniReadWholeValue(sFileName, sSection, sKey).value_or(sDefault);
}

void TProfile::PutString(const std::string& sKey, const std::string& sValue) {
  if (sFileName.empty()) {
    ReportWriteFailure(ErrnoMessage(ENOENT));
    return;
  }
  if (pHeld) {
    // Refused as the file write would refuse it, so that a held profile reads back the same.
    if (sValue.find_first_of("\r\n") != std::string::npos) return;
    std::lock_guard<std::mutex> lock(pHeld->m);
    pHeld->values[LowerKey(sKey)] = sValue;
    pHeld->puts[LowerKey(sKey)] = {sKey, sValue};
    return;
  }
  if (fCreateDirectory) MakeParentDirectories(sFileName);
  if (!IniWriteValue(sFileName, sSection, sKey, sValue)) ReportWriteFailure(LastSystemError().message);
}

void TProfile::SetWriteFailureHandler(std::function<void(const std::string&)> handler) {
  pWriteFailure->handler = std::move(handler);
}

// Once per profile: a settings file that cannot be written fails every write alike.
void TProfile::ReportWriteFailure(const std::string& why) {
  if (pWriteFailure->fReported.exchange(true)) return;
  const std::string message = "cannot save the settings in " +
                              (sFileName.empty() ? std::string("(no home folder)") : sFileName) +
                              ": " + why + "; this run's changes are not kept";
  std::fprintf(stderr, "%s: %s\n", sSection.c_str(), message.c_str());
  if (pWriteFailure->handler) pWriteFailure->handler(message);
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
  if (puts.empty()) return;
  if (sFileName.empty()) {
    ReportWriteFailure(ErrnoMessage(ENOENT));
    return;
  }
  if (fCreateDirectory) MakeParentDirectories(sFileName);
  for (const auto& put : puts)
    if (!IniWriteValue(sFileName, sSection, put.second.first, put.second.second)) ReportWriteFailure(LastSystemError().message);
}
