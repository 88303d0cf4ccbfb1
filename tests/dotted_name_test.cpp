// A program whose file name holds more than one dot (this test program is built as
// "settings_dotted.name.test"): its settings and its log share one name, the file name
// without its last extension.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/settings_temp_dir.h"

namespace {

TEST(DottedProgramName, TheLogIsNamedAsTheSettingsAre) {
  ASSERT_EQ(TDateiName(ExecutablePath()).GetFileName(), "settings_dotted.name.test");
  SettingsTempDir dir;
  const std::string ini = dir / "v.ini";
  WriteBytes(ini, "[settings_dotted.name]\nfLogOn=1\n");
  const test_support::ScopedEnv state("XDG_STATE_HOME", dir.path());
  // A file of another program that the name cut twice would hit.
  std::filesystem::create_directories(dir / "vantrel");
  WriteBytes(dir / "vantrel/settings_dotted.log", "another program's log\n");
  {
    TDownloadData data(ProgramSetup{ini, ""});
    EXPECT_EQ(data.pProfile->Section(), "settings_dotted.name");
    EXPECT_EQ(data.pErrorLog->FileName(), dir / "vantrel/settings_dotted.name.log");
    EXPECT_TRUE(data.pErrorLog->Exists());
  }
  EXPECT_EQ(ReadBytes(dir / "vantrel/settings_dotted.log"), "another program's log\n");
}

}  // namespace
