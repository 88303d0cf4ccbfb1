// Settings read once: a whole section in one pass, and a held profile that several downloads
// share and that writes the file once at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/ini_file.h"
#include "settings/Profile.h"

namespace {

// Gives each test a fresh directory and the path of one settings file in it, which does not exist
// until Write makes it. The tests put bytes there, go through IniReadSection, IniReadValue or
// TProfile, and compare the result with what Read returns. TearDown removes the file before the
// directory, because rmdir takes only an empty one.
class HeldSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the XXXXXX, so this has to be a writable array.
    char dir[] = "/tmp/vantrel-held-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/v.ini";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file on
  // return.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string dir_, path_;
};

TEST_F(HeldSettings, ASectionReadsAsItsKeysReadOneByOne) {
  Write("[other]\nBaud=1\n[Vantrel-CLI]\n  Baud = 9600 \n; ComDevice1=/dev/x\nComDevice3=/dev/ttyUSB0\r\n"
        "baud=19200\n[x]\nComDevice4=no\n[vantrel-cli]\nComDevice4=/dev/ttyACM0\nComDevice3=later\n");
  const auto section = IniReadSection(path_, "vantrel-cli");
  for (const std::string key : {"Baud", "ComDevice1", "ComDevice3", "ComDevice4", "comdevice4", "Missing"}) {
    SCOPED_TRACE(key);
    std::string lower = key;
    // The section map is keyed in lower case. The cast keeps tolower away from negative char
    // values, which are undefined for it.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto it = section.find(lower);
    const auto one = IniReadValue(path_, "vantrel-cli", key);
    // An ASSERT, since the next step dereferences the iterator whenever a single read found
    // something.
    ASSERT_EQ(it != section.end(), one.has_value());
    if (one) {
      EXPECT_EQ(it->second, *one);
    }
  }
  EXPECT_EQ(section.at("baud"), "9600");
  // baud, comdevice3 and comdevice4; the repeats and the commented line add nothing.
  EXPECT_EQ(section.size(), 3u);
  EXPECT_TRUE(IniReadSection(dir_ + "/missing.ini", "vantrel-cli").empty());
}

TEST_F(HeldSettings, AHeldProfileReadsOnceAndWritesOnlyWhenFlushed) {
  const std::string original = "[vantrel-cli]\ndwTimeRtsH0=150\nfLogOn=0\n";
  Write(original);
  TProfile held("vantrel-cli", path_);
  held.Hold();
  const TProfile copy = held;  // what each download's record gets

  Write(original + "Baud=115200\n");  // changed under it: the held values stay
  // Baud was absent at Hold, so the default answers although the file now has 115200.
  EXPECT_EQ(copy.GetString("Baud", "38400"), "38400");
  EXPECT_EQ(copy.GetString("DWTIMERTSH0", "2000"), "150");

  TProfile writer = held;
  writer.PutString("dwTimeRtsH0", "150");      // unchanged
  writer.PutString("dwDtrFrequenz", "1000");   // missing until now
  writer.PutString("LastHexFile", "/srv/a.fwc");
  writer.PutString("Bad", "two\nlines");       // refused as the file would refuse it
  EXPECT_EQ(copy.GetString("dwDtrFrequenz", ""), "1000") << "copies share the held values";
  EXPECT_EQ(copy.GetString("Bad", "old"), "old");
  EXPECT_EQ(Read(), original + "Baud=115200\n") << "nothing written before the flush";

  held.Flush();
  // The flush works on the file as it is now: the Baud line added after Hold survives.
  EXPECT_EQ(Read(), original + "Baud=115200\ndwDtrFrequenz=1000\nLastHexFile=/srv/a.fwc\n");
  const std::string flushed = Read();
  held.Flush();  // nothing new
  EXPECT_EQ(Read(), flushed);
}

}  // namespace
