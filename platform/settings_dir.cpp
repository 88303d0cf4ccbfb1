#include "platform/settings_dir.h"

std::string PlatformSettingsDirectory() { return {}; }
