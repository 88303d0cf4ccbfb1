// The help texts name the settings file from the search itself: the places in their order,
// as they are on this machine, and the one in force.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/Setup.h"
#include "container/DateiName.h"
#include "platform/process.h"
#include "settings/Profile.h"
#include "support/cli_process.h"
#include "support/scoped_env.h"

namespace {

using test_support::ScopedEnv;

const std::string kBeside = TDateiName(ExecutablePath()).GetPathWithExt(".ini");
const std::string kExeName = TDateiName(ExecutablePath()).GetName();

TEST(SettingsPlaces, OnePlaceIsTakenItIsTheFileFoundAndTheHelpSaysSo) {
  cli_test::TempDir dir;
  const struct {
    const char* what;
    std::string option;
    std::optional<std::string> env;
    bool besideExists;
    size_t taken;
  } cases[] = {
      {"--ini", "/a/option.ini", "/b/env.ini", true, 0},
      {"VANTREL_INI", "", "/b/env.ini", true, 1},
      {"the file beside the program", "", std::nullopt, true, 2},
      {"an empty VANTREL_INI is none", "", "", true, 2},
      {"the per-user folder", "", std::nullopt, false, 3},
  };
  const ScopedEnv xdg("XDG_CONFIG_HOME", dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnv env("VANTREL_INI", c.env);
    if (c.besideExists) std::ofstream(kBeside) << "";
    const std::vector<ProfilePlace> places = ProgramProfilePlaces(c.option);
    const std::string found = ProgramProfilePath(c.option);
    ::unlink(kBeside.c_str());
    ASSERT_EQ(places.size(), 4u);
    for (size_t i = 0; i < places.size(); ++i) EXPECT_EQ(places[i].fTaken, i == c.taken) << i;
    EXPECT_EQ(places[c.taken].sPath, found);
    EXPECT_EQ(places[3].sPath, dir.path() + "/vantrel/" + kExeName + ".ini");
  }

  // The help, in the same test as the file beside the program comes and goes above, so that
  // the two never run at once.
  const std::string user = dir.path() + "/vantrel/" + kExeName + ".ini";
  const std::string help = "  --ini FILE   the settings file, section [{section}].\n               {settings}\n";
  {
    const ScopedEnv env("VANTREL_INI", std::nullopt);
    // Wide enough for one line: the whole search, in its order.
    EXPECT_EQ(HelpWithSettings(help, 1000),
              "  --ini FILE   the settings file, section [" + kExeName + "].\n" +
                  "               Without --ini: $VANTREL_INI, else " + kBeside + " when it is there, else " + user +
                  "; now " + user + ".\n");
  }
  const ScopedEnv env("VANTREL_INI", "/etc/station.ini");
  const std::string wrapped = HelpWithSettings(help, 60);
  EXPECT_NE(wrapped.find("now /etc/station.ini."), std::string::npos) << wrapped;
  EXPECT_EQ(wrapped.find("beside the program"), std::string::npos) << wrapped;
  // Every continuation line starts in the marker's column; none runs past the width but a
  // single long path.
  size_t start = wrapped.find('\n') + 1;
  for (size_t end; (end = wrapped.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = wrapped.substr(start, end - start);
    EXPECT_EQ(line.compare(0, 15, std::string(15, ' ')), 0) << line;
    EXPECT_NE(line[15], ' ') << line;
    if (line.find(' ', 15) != std::string::npos) {
      EXPECT_LE(line.size(), 60u) << line;
    }
  }
}

}  // namespace
