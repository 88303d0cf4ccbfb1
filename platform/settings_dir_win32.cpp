#include "platform/settings_dir.h"

#include "platform/environment.h"

namespace {

// Forward slashes: the callers split paths at '/', and Windows takes either.
std::string VantrelFolderIn(const char* variable) {
  std::string dir = EnvironmentValue(variable).value_or("");
  if (dir.empty()) return {};
  for (char& c : dir)
    if (c == '\\') c = '/';
  if (dir.back() != '/') dir += '/';
  return dir + "Vantrel/";
}

}  // namespace

std::string PlatformSettingsDirectory() { return VantrelFolderIn("APPDATA"); }

std::string PlatformStateDirectory() { return VantrelFolderIn("LOCALAPPDATA"); }
