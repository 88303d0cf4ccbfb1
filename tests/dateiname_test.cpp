// File names: how a path is split into its parts and joined again.
#include <gtest/gtest.h>

#include <string>

#include "container/DateiName.h"

namespace {

// A path with its expected parts. merged is what GetPath joins from them, which can differ from
// the input: ".." comes back with a separator behind it.
struct SplitCase {
  std::string path;
  std::string name, dir, fileName, merged, withLog;
};

// Lets gtest show the path in failure messages. The quotes keep the empty path visible.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class Splits : public ::testing::TestWithParam<SplitCase> {};

// The extension starts at the last dot of the file name. Dots in directories don't count, so
// "C:\\a.b\\name" has none, and "name.tar.gz" keeps "name.tar" as its name.
TEST_P(Splits, PartsAndRecombinations) {
  const SplitCase& c = GetParam();
  const TDateiName n(c.path);
  EXPECT_EQ(n.GetName(), c.name);
  EXPECT_EQ(n.GetDir(), c.dir);
  EXPECT_EQ(n.GetFileName(), c.fileName);
  EXPECT_EQ(n.GetPath(), c.merged);
  EXPECT_EQ(n.GetPathWithExt(".log"), c.withLog);
  EXPECT_EQ(n.GetPathWithExt("log"), c.withLog) << "the dot is added when missing";
}

// 603 characters in total, with each directory name at 300.
const std::string kDeepDir = "/" + std::string(300, 'd') + "/" + std::string(300, 'e') + "/";

INSTANTIATE_TEST_SUITE_P(
    Paths, Splits,
    ::testing::Values(
        // name, dir, file name, path, path with ".log"
        SplitCase{"C:\\Werk\\Geraet.fwc", "Geraet", "C:\\Werk\\", "Geraet.fwc",
                  "C:\\Werk\\Geraet.fwc", "C:\\Werk\\Geraet.log"},
        SplitCase{"/home/prod/fw/Geraet.fwc", "Geraet", "/home/prod/fw/", "Geraet.fwc",
                  "/home/prod/fw/Geraet.fwc", "/home/prod/fw/Geraet.log"},
        SplitCase{"Geraet", "Geraet", "", "Geraet", "Geraet", "Geraet.log"},
        SplitCase{"C:\\a.b\\name.tar.gz", "name.tar", "C:\\a.b\\", "name.tar.gz",
                  "C:\\a.b\\name.tar.gz", "C:\\a.b\\name.tar.log"},
        SplitCase{"C:\\a.b\\name", "name", "C:\\a.b\\", "name", "C:\\a.b\\name",
                  "C:\\a.b\\name.log"},
        SplitCase{"./fw.v2/name", "name", "./fw.v2/", "name", "./fw.v2/name", "./fw.v2/name.log"},
        // Both separators count, whichever comes last.
        SplitCase{"/mnt/share\\Werk\\Geraet.fwc", "Geraet", "/mnt/share\\Werk\\", "Geraet.fwc",
                  "/mnt/share\\Werk\\Geraet.fwc", "/mnt/share\\Werk\\Geraet.log"},
        SplitCase{"C:Geraet.fwc", "Geraet", "C:", "Geraet.fwc", "C:Geraet.fwc", "C:Geraet.log"},
        SplitCase{"fw/.profile", "", "fw/", ".profile", "fw/.profile", "fw/.log"},
        // "." and ".." are directories: no name, no extension; merging adds the separator.
        SplitCase{"/home/prod/..", "", "/home/prod/..", "", "/home/prod/../", "/home/prod/../.log"},
        SplitCase{".", "", ".", "", "./", "./.log"},
        SplitCase{"", "", "", "", "", ".log"},
        // A deep directory, far beyond the old Windows widths, stays whole.
        SplitCase{kDeepDir + "x.fwc", "x", kDeepDir, "x.fwc", kDeepDir + "x.fwc", kDeepDir + "x.log"}));

// The directory takes 4088 of the 4096 characters, which leaves 8 for the name: "Geraet_F". The
// cut falls before the dot, so no extension is left and GetPath ends with the shortened name.
TEST(DateiName, OnlyTheFirst4096CharactersAreSplit) {
  const std::string dir = "/" + std::string(4086, 'd') + "/";  // 4088 characters
  const TDateiName n(dir + "Geraet_Firmware.fwc");          // 4107 characters
  EXPECT_EQ(n.GetDir(), dir);
  EXPECT_EQ(n.GetName(), "Geraet_F");
  EXPECT_EQ(n.GetPath(), dir + "Geraet_F");
}

// The limit applies to the name alone. The extension is split off first and survives, so
// GetFileName has 259 characters.
TEST(DateiName, ANameLongerThan255CharactersIsCutTo255) {
  const TDateiName n("/fw/" + std::string(300, 'n') + ".fwc");
  EXPECT_EQ(n.GetName(), std::string(255, 'n'));
  EXPECT_EQ(n.GetFileName(), std::string(255, 'n') + ".fwc");
}

// GetPathWithExt swaps the extension in its result, and adds one where the path has none.
TEST(DateiName, AnotherExtensionReplacesTheStoredOne) {
  const TDateiName n("/opt/vantrel/Vantrel2");
  EXPECT_EQ(n.GetPathWithExt(".ini"), "/opt/vantrel/Vantrel2.ini");
  // An empty extension gets no dot added, unlike "log". It therefore serves to strip an existing
  // extension, as "a/b.fwc" shows.
  EXPECT_EQ(n.GetPathWithExt(""), "/opt/vantrel/Vantrel2");
  EXPECT_EQ(TDateiName("a/b.fwc").GetPathWithExt(""), "a/b");
}

}  // namespace
