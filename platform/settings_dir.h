#pragma once
// The user's own folders of this program, each with a trailing '/'; "" when the user has no
// home the system tells of. No folder is made here: the first write makes it.
#include <string>

// Settings: %APPDATA%/Vantrel/ on Windows (it roams with the user's profile, as settings
// should), ${XDG_CONFIG_HOME:-~/.config}/vantrel/ elsewhere.
std::string PlatformSettingsDirectory();

// What runs leave for the user to read (the trace log, the traffic record), where a standard
// user can always write: %LOCALAPPDATA%/Vantrel/ on Windows (it stays on this computer),
// ${XDG_STATE_HOME:-~/.local/state}/vantrel/ elsewhere.
std::string PlatformStateDirectory();
