// TFileInfo: the version texts fixed at build time, by index 1 to 10; only the program's own
// executable carries them.
#include "settings/FileInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"
#include "support/settings_temp_dir.h"

namespace {

TEST(FileInfo, TheRunningProgramCarriesTheBuildsVersionTexts) {
  for (const std::string& path : {std::string(), ExecutablePath()}) {
    const TFileInfo info(path);
    EXPECT_EQ(info.GetInfo(3), VANTREL_TEST_PROJECT_VERSION) << "FileVersion, path '" << path << "'";
    EXPECT_EQ(info.GetInfo(8), VANTREL_TEST_PROJECT_VERSION) << "ProductVersion";
    EXPECT_EQ(info.GetInfo(7), "Vantrel") << "ProductName";
  }
}

TEST(FileInfo, AnIndexOutsideOneToTenGivesTheEmptyText) {
  const TFileInfo info;
  for (int8_t index : {0, 11, 127, -1, -128}) EXPECT_EQ(info.GetInfo(index), "") << int(index);
  // The neighbours of FileVersion are other texts: the indexes are not shifted.
  EXPECT_NE(info.GetInfo(2), VANTREL_TEST_PROJECT_VERSION);
  EXPECT_NE(info.GetInfo(4), VANTREL_TEST_PROJECT_VERSION);
}

TEST(FileInfo, AnotherOrAMissingFileHasNoVersionTexts) {
  SettingsTempDir dir;
  WriteBytes(dir / "other", "not the program");
  for (const std::string& path : {dir / "other", dir / "missing.exe"}) {
    const TFileInfo info(path);
    for (int8_t index = 1; index <= 10; ++index) EXPECT_EQ(info.GetInfo(index), "") << path;
  }
}

}  // namespace
