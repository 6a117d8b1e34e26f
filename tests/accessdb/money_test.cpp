/*
 * Checks the text that money.h makes of stored values: Money as a signed count of ten-thousandths
 * shown with four decimals, Numeric as a sign byte and four magnitude words placed by a scale, and
 * a 16-byte GUID as braced upper-case hex. Each test runs a table of cases through one conversion
 * function.
 */
#include "accessdb/money.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace accessdb {
namespace {

// The sign belongs to the whole value, so -1 gives "-0.0001"; the int64 minimum prints in full
// although its magnitude has no positive int64.
TEST(MoneyText, FourDecimalsWithSignOfTheWholeValue) {
  const struct {
    std::int64_t stored;
    const char* text;
  } cases[] = {
      {12345, "1.2345"},
      {-5000, "-0.5000"},
      {0, "0.0000"},
      {-1, "-0.0001"},
      {19955000, "1995.5000"},
      {std::numeric_limits<std::int64_t>::min(), "-922337203685477.5808"},
      {std::numeric_limits<std::int64_t>::max(), "922337203685477.5807"},
  };
  for (const auto& c : cases) EXPECT_EQ(money_to_text(c.stored), c.text) << c.stored;
}

// 17 bytes: sign, then the four u32 words of the magnitude, most significant word first.
std::vector<std::uint8_t> numeric(std::uint8_t sign, std::array<std::uint32_t, 4> words) {
  std::vector<std::uint8_t> v{sign};
  for (const std::uint32_t w : words) {
    // Each word goes low byte first, while the words themselves run most significant first.
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return v;
}

// A scale beyond the digit count pads zeros after the point: 12345 at scale 7 gives "0.0012345";
// scale 40 is kept, past 38 digits.
TEST(NumericText, MagnitudeWordsAndDecimalPlaces) {
  const std::uint32_t f = 0xFFFFFFFF;
  const struct {
    std::vector<std::uint8_t> value;
    std::uint8_t scale;
    const char* text;
  } cases[] = {
      {numeric(0, {0, 0, 0, 0}), 0, "0"},
      {numeric(1, {0, 0, 0, 0}), 0, "0"},  // negative zero has no sign
      {numeric(1, {0, 0, 0, 0}), 4, "0.0000"},
      {numeric(0, {0, 0, 0, 12345}), 0, "12345"},
      {numeric(0, {0, 0, 0, 12345}), 2, "123.45"},
      {numeric(0, {0, 0, 0, 12345}), 5, "0.12345"},
      {numeric(0, {0, 0, 0, 12345}), 7, "0.0012345"},
      {numeric(1, {0, 0, 0, 5}), 1, "-0.5"},
      {numeric(0, {0, 0, 1, 0}), 0, "4294967296"},  // word order: the last word is the lowest
      {numeric(0, {1, 0, 0, 0}), 0, "79228162514264337593543950336"},
      {numeric(1, {f, f, f, f}), 0, "-340282366920938463463374607431768211455"},
      {numeric(0, {f, f, f, f}), 38, "3.40282366920938463463374607431768211455"},
      {numeric(0, {0, 0, 0, 1}), 38, "0.00000000000000000000000000000000000001"},
      {numeric(0, {0, 0, 0, 7}), 40, "0.0000000000000000000000000000000000000007"},
      // Numeric(24,10): 12345678901234.5678901234 stored as 123456789012345678901234
      {numeric(0, {0, 0x1A24, 0x9B1F10A0, 0x6C96AFF2}), 10, "12345678901234.5678901234"},
  };
  for (const auto& c : cases) EXPECT_EQ(numeric_to_text(c.value, c.scale), c.text);
  // Sixteen bytes, one short of sign plus four words, give empty text.
  EXPECT_EQ(numeric_to_text(std::vector<std::uint8_t>(16, 0), 0), "");
}

TEST(GuidText, MixedEndianGroupsInUpperCaseHex) {
  std::vector<std::uint8_t> b(16);
  for (std::size_t i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(i);
  // The first three groups print their bytes reversed (00 01 02 03 as 03020100); the last two keep
  // stored order.
  EXPECT_EQ(guid_to_text(b), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
  std::vector<std::uint8_t> hi(16, 0xAB);
  EXPECT_EQ(guid_to_text(hi), "{ABABABAB-ABAB-ABAB-ABAB-ABABABABABAB}");
  // Fifteen bytes give empty text.
  EXPECT_EQ(guid_to_text(std::vector<std::uint8_t>(15, 0)), "");
}

}  // namespace
}  // namespace accessdb
