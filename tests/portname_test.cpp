// Which device a port number stands for.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "serial/PortName.h"

namespace {

// 0 is the answer for "no port", so COM0 and 0 count as none as well. Case and leading zeros do
// not matter, but blanks, signs and trailing letters do. The twenty nines guard against overflow:
// cut to 16 bits they would come out as 65535, a valid port.
TEST(PortNumberOf, ReadsPortNamesAndPlainNumbers) {
  const struct {
    const char* in;
    uint16_t n;
  } cases[] = {
      {"COM1", 1},      {"com12", 12},   {"Com3", 3},      {"cOM007", 7},   {"7", 7},
      {"65535", 65535}, {"COM65535", 65535},
      {"\\\\.\\COM12", 12}, {"//./com7", 7}, {"\\\\.\\com1", 1},
      // Anything else is no port.
      {"", 0},          {"COM", 0},      {"COMx", 0},      {"COM1a", 0},    {"COM 1", 0},
      {" COM1", 0},     {"COM-1", 0},    {"+3", 0},        {"LPT1", 0},     {"COM65536", 0},
      {"99999999999999999999", 0},       {"/dev/ttyUSB0", 0}, {"COM0", 0},  {"0", 0},
      {"\\\\.\\COM0", 0}, {"\\\\.\\", 0}, {"\\\\?\\COM1", 0}, {"\\\\.\\LPT1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PortNumberOf(c.in), c.n) << '"' << c.in << '"';
}

TEST(ComDevicePath, SettingsKeyNamesTheDeviceElseTtyS) {
  const std::map<std::string, std::string> settings = {{"ComDevice3", "/dev/ttyUSB0"},
                                                       {"ComDevice12", "/dev/serial/by-id/usb-x"}};
  std::vector<std::string> asked;
  // Notes each key before answering, so the test can check what was asked and in which order. An
  // empty string stands for a setting that is missing.
  const auto lookup = [&](const std::string& key) {
    asked.push_back(key);
    const auto it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
  };
  EXPECT_EQ(ComDevicePath(3, lookup), "/dev/ttyUSB0");
  EXPECT_EQ(ComDevicePath(12, lookup), "/dev/serial/by-id/usb-x");
  EXPECT_EQ(ComDevicePath(1, lookup), "/dev/ttyS0");
  // Port numbers count from 1 and the ttyS devices from 0, so port 4 without a setting becomes
  // ttyS3.
  EXPECT_EQ(ComDevicePath(4, lookup), "/dev/ttyS3");
  EXPECT_EQ(ComDevicePath(65535, lookup), "/dev/ttyS65534");
  // Each call asked exactly once, with the number in plain decimal after "ComDevice".
  EXPECT_EQ(asked, (std::vector<std::string>{"ComDevice3", "ComDevice12", "ComDevice1", "ComDevice4",
                                             "ComDevice65535"}));
  asked.clear();
  EXPECT_EQ(ComDevicePath(0, lookup), "");
  EXPECT_TRUE(asked.empty()) << "port 0 is no port: nothing to look up";
  // Without a lookup function the default device is used directly.
  EXPECT_EQ(ComDevicePath(2, nullptr), "/dev/ttyS1");
}

}  // namespace
