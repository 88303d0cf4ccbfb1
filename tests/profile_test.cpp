// TProfile: the settings of one section of one INI file, beside the program or in the
// system-wide store of the library build.
#include "settings/Profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/settings_temp_dir.h"

namespace {

TEST(Profile, ProgramFormIsNamedAfterTheExecutable) {
  if (std::getenv("VANTREL_INI")) GTEST_SKIP() << "VANTREL_INI names the file";
  const TProfile profile("settings_profile_test", "");
  // No file beside the test program: the per-user one, named after it with ".ini" added.
  EXPECT_EQ(profile.FileName(), UserSettingsDirectory() + "settings_profile_test.ini");
  EXPECT_EQ(profile.Section(), "settings_profile_test");

  // A path given explicitly is taken as it stands; the name then serves for the section alone.
  const TProfile named("Vantrel2", "/etc/vantrel/other.ini");
  EXPECT_EQ(named.FileName(), "/etc/vantrel/other.ini");
}

TEST(Profile, KeysAsTheSettingsTableUsesThem) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.ini";
  // 1 + 300 + 4 = 305 characters, so the cut at 255 takes the ending ".fwc" and the last 46 of the
  // letters.
  const std::string longPath = "/" + std::string(300, 'p') + ".fwc";
  WriteBytes(path,
             "[Vantrel2]\n"
             "comx=2\n"
             "BAUD = 19200 \n"
             "LastHexFile=" + longPath + "\n"
             "[Vantrel3]\n"
             "MaxComX=8\n");
  const TProfile profile("Vantrel2", path);
  struct Case {
    const char* key;
    std::string def;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ComX", "1", "2"},                         // key written in another case
      {"Baud", "38400", "19200"},                 // blanks around the value dropped
      {"MaxComX", "4", "4"},                      // only in another section: default
      {"StartBaud", "150", "150"},                // missing: default
      {"LastHexFile", "", longPath.substr(0, 255)},  // cut to 255 characters
      {"Missing", std::string(300, 'd'), std::string(255, 'd')},  // the default as well
  };
  for (const auto& c : cases) EXPECT_EQ(profile.GetString(c.key, c.def), c.expected) << c.key;
}

TEST(Profile, FirstWriteMakesFileAndSectionLaterWritesReplaceInPlace) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.ini";
  TProfile profile("Vantrel2", path);
  // Reading from a file that does not exist gives the default and does not create the file.
  EXPECT_EQ(profile.GetString("fLogOn", "0"), "0");
  EXPECT_FALSE(PathExists(path));

  // The value equals the default used above and is still written: PutString() does not skip it.
  profile.PutString("fLogOn", "0");
  EXPECT_EQ(ReadBytes(path), "[Vantrel2]\nfLogOn=0\n");
  profile.PutString("ComX", "3");
  // The key is found in spite of its case. Its line stays in place before ComX and keeps the
  // spelling of the first write; only the value changes.
  profile.PutString("FLOGON", "1");
  EXPECT_EQ(ReadBytes(path), "[Vantrel2]\nfLogOn=1\nComX=3\n");

  // A renamed program starts again from the defaults, in a section of its own.
  TProfile renamed("Vantrel2neu", path);
  // The file does hold ComX=3, but under [Vantrel2], which this profile does not look at.
  EXPECT_EQ(renamed.GetString("ComX", "1"), "1");
}

TEST(Profile, AValueWithALineBreakIsRefusedAndTheOldOneStays) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.ini";
  TProfile profile("Vantrel2", path);
  profile.PutString("LastHexFile", "/old.fwc");
  // Written as it is, this value would add a section line and a ComX=7 of its own. It is refused
  // whole and not cut at the break, so the old path stays.
  profile.PutString("LastHexFile", "/new.fwc\n[Vantrel2]\nComX=7");
  // A CR alone counts as a line break too.
  profile.PutString("LastHexFile", "/new.fwc\rComX=7");
  EXPECT_EQ(profile.GetString("LastHexFile", ""), "/old.fwc");
  EXPECT_EQ(profile.GetString("ComX", "1"), "1");
}

TEST(Profile, ADirectoryInPlaceOfTheFileGivesDefaultsAndSwallowsWrites) {
  SettingsTempDir dir;
  const std::string path = dir / "Vantrel2.ini";
  // A folder under the file's name makes opening it for writing fail whatever rights the test runs
  // with.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  TProfile profile("Vantrel2", path);
  // The write reports nothing to its caller: an exception here would fail the test.
  profile.PutString("ComX", "3");
  EXPECT_EQ(profile.GetString("ComX", "1"), "1");
}

// Sets or clears an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  // The old value is copied before the change, since setenv() may make the pointer from getenv()
  // invalid. No value clears the variable, while an empty string sets it to empty; the cases below
  // need both.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty old_ means the variable was not set before, so it is removed again and not left as an
  // empty string.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Profile, SystemWideStoreFollowsTheXdgConfigFolder) {
  SettingsTempDir dir;
  struct Case {
    const char* what;
    std::optional<std::string> xdg;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"XDG_CONFIG_HOME set", dir / "cfg", dir / "cfg/vantrel/profile.ini"},
      {"XDG_CONFIG_HOME with final slash", dir / "cfg/", dir / "cfg/vantrel/profile.ini"},
      {"XDG_CONFIG_HOME unset", std::nullopt, dir / "home/.config/vantrel/profile.ini"},
      {"XDG_CONFIG_HOME empty", std::string(), dir / "home/.config/vantrel/profile.ini"},
      {"a relative XDG_CONFIG_HOME is ignored", std::string("rel/cfg"),
       dir / "home/.config/vantrel/profile.ini"},
  };
  // Set for all cases, so that the fallback to ~/.config lands in the test's folder and not in the
  // real home.
  EnvVar home("HOME", dir / "home");
  for (const auto& c : cases) {
    // Made anew in each round: its destructor puts the old value back before the next case starts.
    EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(SystemWideProfilePath(), c.expected) << c.what;
    // The host name picks the section and has no part in the path.
    EXPECT_EQ(TProfile::SystemWide("Host").FileName(), c.expected) << c.what;
  }
}

TEST(Profile, SystemWideStoreIsMadeByTheFirstWriteWithOneSectionPerHost) {
  SettingsTempDir dir;
  EnvVar xdg("XDG_CONFIG_HOME", dir / "cfg");
  TProfile first = TProfile::SystemWide("HostA");
  EXPECT_EQ(first.GetString("Baud", "38400"), "38400");
  EXPECT_FALSE(PathExists(dir / "cfg")) << "reading makes nothing";

  // Makes the missing folders cfg and cfg/vantrel on the way to the file.
  first.PutString("Baud", "9600");
  TProfile second = TProfile::SystemWide("HostB");
  second.PutString("Baud", "19200");
  // The second host's write went to the same file; each profile must still find the value of its
  // own section.
  EXPECT_EQ(first.GetString("Baud", ""), "9600");
  EXPECT_EQ(second.GetString("Baud", ""), "19200");
  EXPECT_EQ(ReadBytes(dir / "cfg/vantrel/profile.ini"),
            "[HostA]\nBaud=9600\n\n[HostB]\nBaud=19200\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "cfg/vantrel").c_str(), &st), 0);
  // The mask drops the file type and leaves the permission bits: the folder is open to its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
