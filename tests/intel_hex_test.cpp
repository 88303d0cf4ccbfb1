// The Intel HEX record decoder: record checks and their codes, bases and the address range.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex/IntelHexQuelt.h"

namespace {

// A well-formed record line with its checksum.
std::string Record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
  // Two hex digits and the closing NUL that snprintf adds.
  char pair[3];
  std::string line = ":";
  unsigned sum = 0;
  // Each byte goes into the text and the sum together, so the checksum covers length, address,
  // type and data.
  auto put = [&](uint8_t b) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
    sum += b;
  };
  // The length field is one byte, so data may have at most 255 bytes; 256 would be written as 00.
  put(static_cast<uint8_t>(data.size()));
  put(static_cast<uint8_t>(address >> 8));
  put(static_cast<uint8_t>(address));
  put(type);
  for (uint8_t b : data) put(b);
  // The checksum brings the sum of all bytes to a multiple of 256. Type 4 with data 00 01 sums to
  // 02 + 04 + 01 = 07 and gives F9. When the low byte of the sum is 0, the cast turns 0x100 into
  // 00.
  put(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
  return line;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  // Values count up from first and wrap after 255.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// Turns the thrown code into a return value. A 0 means only that no E_IntelHexQuelt came; the
// record type that ParseLine returns is dropped.
int ParseCode(TIntelHexQuelt& hex, const std::string& line) {
  try {
    hex.ParseLine(line);
  } catch (const E_IntelHexQuelt& e) {
    return e.nCode;
  }
  return 0;
}

std::vector<uint8_t> DataOf(const TIntelHexQuelt& hex) {
  // Without data the pointer is null, and an empty vector stands for that.
  if (!hex.pData()) return {};
  return std::vector<uint8_t>(hex.pData(), hex.pData() + hex.bSize);
}

TEST(IntelHex, DecodesKnownRecords) {
  TIntelHexQuelt hex(true);
  EXPECT_EQ(hex.ParseLine(":10010000214601360121470136007EFE09D2190140"), 0);
  EXPECT_EQ(hex.bSize, 16);
  EXPECT_EQ(DataOf(hex), (std::vector<uint8_t>{0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01,
                                               0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01}));
  EXPECT_EQ(hex.GetMin(), 0x0100u);
  // The end is one past the last byte: 0x0100 plus 16 bytes.
  EXPECT_EQ(hex.GetMax(), 0x0110u);

  // The end-of-file record has no data and leaves the range alone.
  EXPECT_EQ(hex.ParseLine(":00000001FF"), 1);
  EXPECT_EQ(hex.bSize, 0);
  EXPECT_EQ(hex.pData(), nullptr);
  EXPECT_EQ(hex.GetMin(), 0x0100u);
  EXPECT_EQ(hex.GetMax(), 0x0110u);
}

TEST(IntelHex, LowerCaseDigitsReadLikeUpperCase) {
  TIntelHexQuelt upper(true), lower(true);
  EXPECT_EQ(upper.ParseLine(":0400FA00ABCDEF019A"), 0);
  EXPECT_EQ(lower.ParseLine(":0400fa00abcdef019a"), 0);
  EXPECT_EQ(DataOf(lower), (std::vector<uint8_t>{0xAB, 0xCD, 0xEF, 0x01}));
  EXPECT_EQ(lower.GetMin(), upper.GetMin());
  EXPECT_EQ(lower.GetMin(), 0x00FAu);
}

TEST(IntelHex, CharactersBehindTheChecksumAreNotLookedAt) {
  TIntelHexQuelt hex(true);
  EXPECT_EQ(hex.ParseLine(":00000001FF trailing text"), 1);
  EXPECT_EQ(hex.ParseLine(Record(0, 0x10, Bytes(2)) + "ZZ"), 0);
}

TEST(IntelHex, LinesThatAreNoRecordReturn6AndChangeNothing) {
  TIntelHexQuelt hex(true);
  // The value 0003 becomes the upper half of the address, so the data record at 0x20 starts at
  // 0x30020.
  hex.ParseLine(Record(4, 0, {0x00, 0x03}));
  hex.ParseLine(Record(0, 0x20, Bytes(4)));
  // The fourth-last line shows that the colon has to be the very first character; a blank before
  // it makes the line no record.
  for (const std::string line : {"#Start Firmware", "#Device=1", " :00000001FF", "x", "#Ende"}) {
    EXPECT_EQ(hex.ParseLine(line), TIntelHexQuelt::kNoRecord) << line;
  }
  EXPECT_EQ(DataOf(hex), Bytes(4));
  EXPECT_EQ(hex.GetMin(), 0x30020u);
  // The base is still that of the last extended address record.
  hex.ParseLine(Record(0, 0x00, Bytes(1)));
  // Address 0 lies below the earlier start, so the minimum moves and shows the base: 0x30000, not
  // 0.
  EXPECT_EQ(hex.GetMin(), 0x30000u);
}

TEST(IntelHex, UnusedRecordTypesAreReturnedAsRead) {
  TIntelHexQuelt hex(true);
  EXPECT_EQ(hex.ParseLine(":0400000300003800C1"), 3);
  EXPECT_EQ(hex.ParseLine(Record(5, 0, {0, 0, 0x38, 0})), 5);
  // Type 06 gives the same answer as a line that is no record.
  EXPECT_EQ(hex.ParseLine(":00000006FA"), TIntelHexQuelt::kNoRecord);
  EXPECT_EQ(hex.ParseLine(Record(0xFF, 0, {1, 2})), 0xFF);
  hex.ParseLine(Record(0, 0x40, Bytes(1)));
  EXPECT_EQ(hex.GetMin(), 0x40u) << "types 03, 05 and above set no base";
}

TEST(IntelHex, EmptyLineIsADistinctFailure) {
  TIntelHexQuelt hex(true);
  EXPECT_THROW(hex.ParseLine(""), E_IntelHexEmptyLine);
  // The same failure can be caught under both types, so callers that handle std::out_of_range get
  // it too.
  EXPECT_THROW(hex.ParseLine(""), std::out_of_range);
  // The decoder stays usable.
  EXPECT_EQ(hex.ParseLine(":00000001FF"), 1);
}

// The name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores.
struct FailCase {
  const char* name;
  std::string line;
  int code;
};

// GoogleTest finds this by its name and the argument's type, and prints the line instead of the
// raw bytes of the struct.
void PrintTo(const FailCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class Failures : public ::testing::TestWithParam<FailCase> {};

TEST_P(Failures, EndWithTheirCodeAndLeaveTheRangeAndBase) {
  TIntelHexQuelt hex(true);
  // Base 0x50000 and address 0x8000 give the range 0x58000 to 0x58010, which the failing line must
  // not move.
  hex.ParseLine(Record(4, 0, {0x00, 0x05}));
  hex.ParseLine(Record(0, 0x8000, Bytes(16)));

  EXPECT_EQ(ParseCode(hex, GetParam().line), GetParam().code);
  EXPECT_EQ(hex.GetMin(), 0x58000u);
  EXPECT_EQ(hex.GetMax(), 0x58010u);
  // 0x50000 + 0x9000 and one byte end at 0x59001; a lost base would leave the maximum at 0x58010.
  hex.ParseLine(Record(0, 0x9000, Bytes(1)));
  EXPECT_EQ(hex.GetMax(), 0x59001u) << "the base survived the failing line";
}

// The digits are checked pair by pair before the missing end is noticed: ":10000000ZZ" is too
// short for 16 data bytes, yet gives 3 for the ZZ, while ":10000000FF" gives 2.
INSTANTIATE_TEST_SUITE_P(
    Codes, Failures,
    ::testing::Values(
        FailCase{"OnlyTheMark", ":", 2},
        FailCase{"TenCharacters", ":00000001F", 2},
        FailCase{"ElevenCharactersWithData", ":10000000FF", 2},
        FailCase{"DataCutShort", Record(0, 0x10, Bytes(4)).substr(0, 15), 2},
        FailCase{"ChecksumHalfPair", Record(0, 0x10, Bytes(4)).substr(0, 18), 2},
        FailCase{"LinearBaseWithoutData", ":00000004FC", 2},
        FailCase{"LinearBaseWithOneByte", ":0100000401FA", 2},
        FailCase{"SegmentBaseWithOneByte", Record(2, 0, {0x10}), 2},
        FailCase{"LetterGInLength", ":G0000001FF", 3},
        FailCase{"BlankInAddress", ":00 00001FF", 3},
        FailCase{"BlankInData", ":0200000001 0FD", 3},
        FailCase{"LetterGInChecksum", ":00000001FG", 3},
        FailCase{"CompletePairBeforeTheShortEnd", ":10000000ZZ", 3},
        FailCase{"WrongChecksum", ":00000001FE", 5},
        FailCase{"WrongChecksumOnData", ":10010000214601360121470136007EFE09D2190141", 5},
        FailCase{"WrongChecksumOnLowerAddress", Record(0, 0x0010, Bytes(4)).substr(0, 17) + "00", 5},
        FailCase{"WrongChecksumOnBase", ":020000040001F8", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// wrap goes to the decoder's constructor, and base is what later data addresses are added to.
struct BaseCase {
  const char* name;
  std::string record;
  bool wrap;
  uint32_t base;
};

void PrintTo(const BaseCase& c, std::ostream* os) { *os << '"' << c.record << '"'; }

class Bases : public ::testing::TestWithParam<BaseCase> {};

TEST_P(Bases, ExtendedAddressRecordsSetTheBaseOfLaterData) {
  TIntelHexQuelt hex(GetParam().wrap);
  // Behind the colon come two digits of length and four of address, so index 8 is the second digit
  // of the type.
  EXPECT_EQ(hex.ParseLine(GetParam().record), GetParam().record[8] == '2' ? 2 : 4);
  hex.ParseLine(Record(0, 0x0004, Bytes(2)));
  EXPECT_EQ(hex.GetMin(), GetParam().base + 4);
  EXPECT_EQ(hex.GetMax(), GetParam().base + 6);
}

// A linear value is shifted by 16 bits, a segment by 4: 1001 gives 0x10010. With wrap on, a base
// of exactly 0x10000 becomes 0, whichever record type set it; 0x10010 and 0x20000 stay.
INSTANTIATE_TEST_SUITE_P(
    Records, Bases,
    ::testing::Values(
        BaseCase{"Linear0001Wraps", ":020000040001F9", true, 0},
        BaseCase{"Linear0001WithoutWrap", ":020000040001F9", false, 0x10000},
        BaseCase{"Linear0002", ":020000040002F8", true, 0x20000},
        BaseCase{"Linear0100", Record(4, 0, {0x01, 0x00}), true, 0x1000000},
        BaseCase{"Segment1000Wraps", Record(2, 0, {0x10, 0x00}), true, 0},
        BaseCase{"Segment1000WithoutWrap", Record(2, 0, {0x10, 0x00}), false, 0x10000},
        BaseCase{"Segment2000", Record(2, 0, {0x20, 0x00}), true, 0x20000},
        BaseCase{"Segment1001", Record(2, 0, {0x10, 0x01}), true, 0x10010},
        BaseCase{"SegmentFFFF", Record(2, 0, {0xFF, 0xFF}), true, 0xFFFF0},
        BaseCase{"LinearTakesTheFirstTwoOfMoreBytes", Record(4, 0, {0x00, 0x03, 0x77}), true,
                 0x30000},
        BaseCase{"LinearBackToZero", ":020000040000FA", true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntelHex, RangeEndIsNotCutTo16Bits) {
  TIntelHexQuelt hex(true);
  // 0xFFF8 plus 16 bytes is 0x10008, which 16 bits would cut to 0x0008.
  hex.ParseLine(":10FFF80000000000000000000000000000000000F9");
  EXPECT_EQ(hex.GetMin(), 0xFFF8u);
  EXPECT_EQ(hex.GetMax(), 0x10008u);
}

TEST(IntelHex, RangeTakesLowestStartAndHighestEnd) {
  TIntelHexQuelt hex(true);
  hex.ParseLine(Record(0, 0x0200, Bytes(16)));
  hex.ParseLine(Record(0, 0x0100, Bytes(4)));
  hex.ParseLine(Record(0, 0x0300, Bytes(0)));  // empty data record: start and end 0x300
  hex.ParseLine(Record(0, 0x0180, Bytes(8)));
  // The lowest start came second and the highest end from the empty record, whose 0x0300 lies
  // above the 0x0210 of the first.
  EXPECT_EQ(hex.GetMin(), 0x0100u);
  EXPECT_EQ(hex.GetMax(), 0x0300u);
}

TEST(IntelHex, AbsoluteAddressesWrapAt32Bits) {
  TIntelHexQuelt hex(true);
  hex.ParseLine(Record(4, 0, {0xFF, 0xFF}));
  hex.ParseLine(Record(0, 0xFFF8, Bytes(16)));
  EXPECT_EQ(hex.GetMin(), 0xFFFFFFF8u);
  // 0xFFFFFFF8 + 0x10 needs 33 bits and leaves 8, so here the maximum is below the minimum.
  EXPECT_EQ(hex.GetMax(), 0x00000008u);  // the end wrapped past 0xFFFFFFFF
}

TEST(IntelHex, ResetForgetsBaseRangeAndData) {
  TIntelHexQuelt hex(true);
  EXPECT_FALSE(hex.IsActive());
  hex.Start();
  EXPECT_TRUE(hex.IsActive());
  hex.ParseLine(Record(4, 0, {0x00, 0x07}));
  hex.ParseLine(Record(0, 0x1000, Bytes(32)));
  ASSERT_EQ(hex.bSize, 32);

  hex.Reset();
  EXPECT_FALSE(hex.IsActive());
  // The empty range has the highest minimum and the lowest maximum, so the first data record
  // replaces both.
  EXPECT_EQ(hex.GetMin(), 0xFFFFFFFFu);
  EXPECT_EQ(hex.GetMax(), 0u);
  EXPECT_EQ(hex.bSize, 0);
  EXPECT_EQ(hex.pData(), nullptr);
  hex.ParseLine(Record(0, 0x1000, Bytes(1)));
  // With the old base it would be 0x71000.
  EXPECT_EQ(hex.GetMin(), 0x1000u) << "the base went with the reset";

  hex.Start();  // Start resets too
  EXPECT_EQ(hex.GetMin(), 0xFFFFFFFFu);
  EXPECT_TRUE(hex.IsActive());
}

TEST(IntelHex, LongestRecordCarries255Bytes) {
  TIntelHexQuelt hex(true);
  const std::string line = Record(0, 0xFF00, Bytes(255, 1));
  // The colon, then two digits each for four head bytes, 255 data bytes and the checksum: 521
  // characters.
  ASSERT_EQ(line.size(), 1u + 2 * (4 + 255 + 1));
  EXPECT_EQ(hex.ParseLine(line), 0);
  EXPECT_EQ(DataOf(hex), Bytes(255, 1));
  EXPECT_EQ(hex.GetMax(), 0xFF00u + 255);
  // One byte short of its checksum pair.
  EXPECT_EQ(ParseCode(hex, line.substr(0, line.size() - 1)), 2);
}

}  // namespace
