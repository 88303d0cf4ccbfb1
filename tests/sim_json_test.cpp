// The simulator's JSON summary read back with a JSON library: its keys, its nulls, and texts
// that are no UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/SimReport.h"

namespace {

using nlohmann::json;

TEST(SimJson, AnEmptyDownloadHasItsNullsAndAByteTextStaysValid) {
  DownloadSummary s;
  s.number = 2;
  s.end = "port closed";
  s.duration = std::chrono::microseconds(1234567);
  s.faults = {"wake-up answer none", "text with \x80 and \xFC"};
  Violation v;
  v.stage = Stage::Firmware;
  v.line = 7;
  v.text = "quote \" and tab\t";
  s.violations.push_back(v);

  const std::string text = SummaryJson(s);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one object on one line";
  const json j = json::parse(text, nullptr, false);
  ASSERT_TRUE(j.is_object()) << text;
  EXPECT_EQ(j.at("download"), 2);
  EXPECT_EQ(j.at("complete"), false);
  EXPECT_EQ(j.at("clean"), false);
  EXPECT_EQ(j.at("end"), "port closed");
  EXPECT_DOUBLE_EQ(j.at("seconds").get<double>(), 1.235);
  EXPECT_TRUE(j.at("wakeup_answer").is_null());
  EXPECT_TRUE(j.at("preloader").at("expected").is_null());
  EXPECT_TRUE(j.at("erase").is_null());
  EXPECT_TRUE(j.at("clock").is_null());
  EXPECT_TRUE(j.at("image").at("range").is_null());
  EXPECT_EQ(j.at("image").at("crc32"), "0x00000000");
  EXPECT_EQ(j.at("firmware").at("lines"), 0);
  // Bytes that are no UTF-8 read as the PC tool reads container texts (Windows-1252).
  EXPECT_EQ(j.at("faults")[1], "text with € and ü");
  ASSERT_EQ(j.at("violations").size(), 1u);
  EXPECT_EQ(j.at("violations")[0].at("line"), 7);
  EXPECT_TRUE(j.at("violations")[0].at("offset").is_null());
  EXPECT_EQ(j.at("violations")[0].at("text"), "quote \" and tab\t");
}

}  // namespace
