// A stage's fields and label by the stage: each stage reaches its own fields and no other.
#include <gtest/gtest.h>

#include <stdexcept>

#include "job/DownloadData.h"
#include "support/settings_temp_dir.h"

namespace {

TEST(DownloadStageFields, EachStageReachesItsOwnFieldsAndLabel) {
  SettingsTempDir dir;
  // Settings and log in a folder of the test's own; without a log name there is no log.
  ProgramSetup setup;
  setup.sIniFile = dir.path() + "/stage.ini";
  setup.fLogOnlyWhenNamed = true;
  TDownloadData d(setup);
  uint32_t value = 10;
  for (DownloadStage stage : kDownloadStages) {
    d.Prozent(stage) = value++;
    if (stage == DownloadStage::Preparing) continue;
    const SectionFields f = d.Section(stage);
    f.dwStart = value++;
    f.dwZeilen = value++;
    f.dwMin = value++;
    f.dwMax = value++;
    f.sInfo.Set("info " + std::to_string(value++));
  }
  // Read back by name: the stages in their order, every field once.
  EXPECT_EQ(d.dwProzentVorbereiten, 10u);
  EXPECT_EQ(d.dwProzentPreLoader, 11u);
  EXPECT_EQ(d.dwStartPreLoader, 12u);
  EXPECT_EQ(d.dwZeilenPreLoader, 13u);
  EXPECT_EQ(d.dwMinPreLoader, 14u);
  EXPECT_EQ(d.dwMaxPreLoader, 15u);
  EXPECT_EQ(d.sInfoPreLoader.Get(), "info 16");
  EXPECT_EQ(d.dwProzentFlashLoader, 17u);
  EXPECT_EQ(d.dwStartFlashLoader, 18u);
  EXPECT_EQ(d.dwZeilenFlashLoader, 19u);
  EXPECT_EQ(d.dwMinFlashLoader, 20u);
  EXPECT_EQ(d.dwMaxFlashLoader, 21u);
  EXPECT_EQ(d.sInfoFlashLoader.Get(), "info 22");
  EXPECT_EQ(d.dwProzentFirmware, 23u);
  EXPECT_EQ(d.dwStartFirmware, 24u);
  EXPECT_EQ(d.dwZeilenFirmware, 25u);
  EXPECT_EQ(d.dwMinFirmware, 26u);
  EXPECT_EQ(d.dwMaxFirmware, 27u);
  EXPECT_EQ(d.sInfoFirmware.Get(), "info 28");

  EXPECT_THROW(d.Section(DownloadStage::Preparing), std::invalid_argument);

  EXPECT_EQ(Text(StageTextId(DownloadStage::Preparing)), "Vorbereiten");
  EXPECT_EQ(Text(StageTextId(DownloadStage::PreLoader)), "Pre-Loader");
  EXPECT_EQ(Text(StageTextId(DownloadStage::FlashLoader)), "Flash-Loader");
  EXPECT_EQ(Text(StageTextId(DownloadStage::Firmware)), "Firmware");
}

}  // namespace
