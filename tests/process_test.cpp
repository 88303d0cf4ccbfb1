// Where the program is and where it runs: the settings and the log are named from these.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/settings_temp_dir.h"

namespace {

TEST(Process, ExecutablePathIsTheAbsolutePathOfThisProgram) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  // Must match the name of the test program as built; renaming the program means changing it here.
  const std::string name = "/settings_process_test";
  // Keeps the unsigned subtraction below from wrapping around.
  ASSERT_GE(path.size(), name.size());
  EXPECT_EQ(path.substr(path.size() - name.size()), name);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Process, CurrentDirectoryEndsWithASlash) {
  SettingsTempDir dir;
  // The current directory belongs to the whole process, so it is put back at the end.
  const std::string before = CurrentDirectory();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // The temporary folder may be reached through a link, while the system reports the resolved
  // path. realpath() allocates the result, hence the free() below.
  char* real = ::realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(CurrentDirectory(), std::string(real) + "/");
  std::free(real);
  // The root already ends with a slash and must not get a second one.
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(CurrentDirectory(), "/");
  ASSERT_EQ(::chdir(before.c_str()), 0);
}

}  // namespace
