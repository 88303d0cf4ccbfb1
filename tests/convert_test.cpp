// The two ways setting texts become numbers: strict (the whole text one integer, decimal or
// hexadecimal) and lenient (leading digits, anything after them ignored).
#include "settings/Convert.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One text with its result in both forms. The lenient form has a value for each text, 0 where no
// leading digits are found.
struct Case {
  std::string text;
  std::optional<int32_t> strict;  // nullopt: the strict form raises a conversion error
  int32_t lenient;
};

// Hexadecimal texts fill the 32 bits directly, so "$FFFFFFFF" is -1, while "$100000000" needs a
// 33rd bit and is refused. The lenient form knows no hexadecimal: "0x2" stops at the x and gives
// 0. It clamps decimal overflow to the nearest int32_t limit. Leading blanks pass in both forms, a
// trailing one only in the lenient form.
const std::vector<Case> kCases = {
    {"9600", 9600, 9600},
    {"9600x", std::nullopt, 9600},
    {"abc", std::nullopt, 0},
    {"$2", 2, 0},
    {"0x2", 2, 0},
    {"0X1f", 31, 0},
    {"x2", 2, 0},
    {"X2", 2, 0},
    {"$ff", 255, 0},
    {"$FFFFFFFF", -1, 0},
    {"-$10", -16, 0},
    {"-0x10", -16, 0},
    {"ja", std::nullopt, 0},
    {"100ms", std::nullopt, 100},
    {" -5", -5, -5},
    {"\t+7", 7, 7},
    {"+0", 0, 0},
    {"007", 7, 7},
    {"", std::nullopt, 0},
    {"   ", std::nullopt, 0},
    {"-", std::nullopt, 0},
    {"$", std::nullopt, 0},
    {"0x", std::nullopt, 0},
    {"x", std::nullopt, 0},
    {"$g", std::nullopt, 0},
    {"0x-1", std::nullopt, 0},
    {"5 ", std::nullopt, 5},
    {"- 5", std::nullopt, 0},
    {"--5", std::nullopt, 0},
    {"1e3", std::nullopt, 1},
    {"2147483647", 2147483647, 2147483647},
    {"-2147483648", INT32_MIN, INT32_MIN},
    {"2147483648", std::nullopt, INT32_MAX},
    {"-2147483649", std::nullopt, INT32_MIN},
    {"99999999999999999999", std::nullopt, INT32_MAX},
    {"$100000000", std::nullopt, 0},
};

TEST(Convert, StrictTakesOnlyAWholeIntegerAndNamesTheTextItRefuses) {
  for (const auto& c : kCases) {
    if (c.strict) {
      EXPECT_EQ(StrToIntStrict(c.text), *c.strict) << "'" << c.text << "'";
      // The Or0 form must agree with the strict one here. For refused texts it gives 0, which a
      // caller can't tell from a real "0".
      EXPECT_EQ(StrToIntStrictOr0(c.text), *c.strict) << "'" << c.text << "'";
      continue;
    }
    try {
      const int32_t got = StrToIntStrict(c.text);
      ADD_FAILURE() << "'" << c.text << "' gave " << got << " instead of a conversion error";
    } catch (const EConvertError& e) {
      // The message quotes the text unchanged, blanks included. The two escaped bytes are the
      // UTF-8 form of the umlaut.
      EXPECT_EQ(std::string(e.what()), "'" + c.text + "' ist kein g\xC3\xBCltiger Integerwert");
    }
    EXPECT_EQ(StrToIntStrictOr0(c.text), 0) << "'" << c.text << "'";
  }
}

TEST(Convert, LenientTakesTheLeadingDigitsAndIgnoresTheRest) {
  for (const auto& c : kCases) EXPECT_EQ(StrToIntLenient(c.text), c.lenient) << "'" << c.text << "'";
}

}  // namespace
