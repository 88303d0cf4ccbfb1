// The XDG base directories; they ignore a relative value of their variables.
#include "platform/settings_dir.h"

#include "platform/environment.h"
#include "platform/user.h"

namespace {

std::string XdgDirectory(const char* variable, const char* underHome) {
  const std::string set = EnvironmentValue(variable).value_or("");
  std::string base;
  if (!set.empty() && set[0] == '/') {
    base = set;
  } else {
    const std::string home = HomeDirectory();
    // Without this return, an empty home would give /.config/vantrel/, a folder at the file
    // system's root.
    if (home.empty()) return "";
    base = home + underHome;
  }
  // Both branches leave base non-empty, so back() is valid; /srv/cfg and /srv/cfg/ both end up as
  // /srv/cfg/vantrel/.
  if (base.back() != '/') base += '/';
  return base + "vantrel/";
}

}  // namespace

std::string PlatformSettingsDirectory() { return XdgDirectory("XDG_CONFIG_HOME", "/.config"); }

std::string PlatformStateDirectory() { return XdgDirectory("XDG_STATE_HOME", "/.local/state"); }
