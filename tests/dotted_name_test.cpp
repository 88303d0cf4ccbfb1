// A program whose file name holds more than one dot (this test program is built as
// "settings_dotted.name.test"): its settings and its log share one name, the file name
// without its last extension.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "job/DownloadData.h"
#include "platform/process.h"
#include "support/settings_temp_dir.h"

namespace {

TEST(DottedProgramName, TheLogIsNamedAsTheSettingsAre) {
  ASSERT_EQ(TDateiName(ExecutablePath()).GetFileName(), "settings_dotted.name.test");
  SettingsTempDir dir;
  const std::string ini = dir / "v.ini";
  WriteBytes(ini, "[settings_dotted.name]\nfLogOn=1\n");
  // A file of another program that the name cut twice would hit.
  WriteBytes(dir / "settings_dotted.log", "another program's log\n");
  const std::string old = CurrentDirectory();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  {
    TDownloadData data(ProgramSetup{ini, ""});
    EXPECT_EQ(data.pProfile->Section(), "settings_dotted.name");
    EXPECT_EQ(data.pErrorLog->FileName(), dir / "settings_dotted.name.log");
    EXPECT_TRUE(data.pErrorLog->Exists());
  }
  ASSERT_EQ(::chdir(old.c_str()), 0);
  EXPECT_EQ(ReadBytes(dir / "settings_dotted.log"), "another program's log\n");
}

}  // namespace
