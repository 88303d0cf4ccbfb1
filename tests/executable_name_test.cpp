// The executable's own name and the files named after it, as the settings and the log use them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/process.h"

namespace {

TEST(ExecutableName, IsTheFileNameWithoutFolderOrExtension) {
  // This program is built as "executable_name_test", without an extension.
  EXPECT_EQ(ExecutableBaseName(), "executable_name_test");
  EXPECT_EQ(ExecutablePathWithExt(".ini"), ExecutablePath() + ".ini");
  EXPECT_EQ(ExecutablePathWithExt(".log").rfind('/'), ExecutablePath().rfind('/'));
}

// Run under another name: a copy named "Vantrel2.exe" in a folder with a dot. The extension
// goes, the folder's dot stays.
TEST(ExecutableName, ACopyWithAnExtensionInAFolderWithADot) {
  if (const char* expected = ::getenv("VANTREL_EXPECT_BASE")) {
    EXPECT_EQ(ExecutableBaseName(), expected);
    const std::string path = ExecutablePath();
    EXPECT_EQ(ExecutablePathWithExt(".ini"), path.substr(0, path.size() - 4) + ".ini");
    return;
  }
  char folder[] = "/tmp/vantrel.name-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string copy = std::string(folder) + "/Vantrel2.exe";
  ASSERT_EQ(::link(ExecutablePath().c_str(), copy.c_str()) == 0 ||
                ::system(("cp '" + ExecutablePath() + "' '" + copy + "'").c_str()) == 0,
            true);
  const std::string command = "VANTREL_EXPECT_BASE=Vantrel2 '" + copy +
                              "' --gtest_filter=ExecutableName.ACopyWithAnExtensionInAFolderWithADot >/dev/null";
  EXPECT_EQ(::system(command.c_str()), 0);
  ::unlink(copy.c_str());
  ::rmdir(folder);
}

}  // namespace
