/*
 * Checks parse_extended_date_time on the 42-byte text field of day count, seconds of day and a
 * seven-digit fraction, together with parse_digits and format_date_time. The helpers build fields
 * by zero-padding numbers, the valid cases pin the calendar arithmetic from day 0, and the
 * malformed ones change one byte of a good field at a time.
 */
#include "accessdb/data/extended_datetime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace accessdb {
namespace {

// The 42-byte field: 19 day digits, ":", 12 second digits, 7 fraction digits, ":7", NUL.
std::vector<std::uint8_t> field(const std::string& days19, const std::string& secs12, const std::string& frac7) {
  // Offsets: day digits 0..18, colon at 19, seconds 20..31, fraction 32..38, colon at 39, digit 7
  // at 40, and the NUL pushed next lands at 41.
  const std::string s = days19 + ":" + secs12 + frac7 + ":7";
  std::vector<std::uint8_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

std::string digits(std::uint64_t v, std::size_t width) {
  std::string s = std::to_string(v);
  // Pads with leading zeros to the width; digits(45296, 12) gives 000000045296.
  return std::string(width - s.size(), '0') + s;
}

std::vector<std::uint8_t> field(std::uint64_t days, std::uint64_t secs, std::uint64_t frac) {
  return field(digits(days, 19), digits(secs, 12), digits(frac, 7));
}

// A zero fraction is left out and a zero time prints the date alone; 45296 seconds is 12*3600 +
// 34*60 + 56, so 12:34:56.
TEST(ExtendedDateTime, ParsesValidFields) {
  const struct {
    std::vector<std::uint8_t> f;
    const char* text;
  } cases[] = {
      {field(0, 0, 0), "0001-01-01"},
      {field(738885, 45296, 0), "2024-01-01 12:34:56"},
      {field(738885, 0, 1), "2024-01-01 00:00:00.0000001"},
      {field(738885, 1, 5000000), "2024-01-01 00:00:01.5000000"},
      {field(738885, 86399, 0), "2024-01-01 23:59:59"},
      {field(693595, 0, 0), "1900-01-01"},
      {field(719162, 0, 0), "1970-01-01"},
      {field(3652058, 0, 9999999), "9999-12-31 00:00:00.9999999"},
      {field(3652059, 0, 0), "10000-01-01"},
      {field(730178, 0, 0), "2000-02-29"},  // leap day of a century divisible by 400
      {field(730179, 0, 0), "2000-03-01"},
      {field(693653, 0, 0), "1900-02-28"},
      {field(693654, 0, 0), "1900-03-01"},  // 1900 has no 29 February
      {field(58, 0, 0), "0001-02-28"},
      {field(59, 0, 0), "0001-03-01"},
      {field(364, 0, 0), "0001-12-31"},
      {field(365, 0, 0), "0002-01-01"},
  };
  for (const auto& c : cases) {
    const auto r = parse_extended_date_time(c.f);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.text);
  }
  // The largest 64-bit day number still parses (its year is written whole).
  EXPECT_TRUE(parse_extended_date_time(field("9223372036854775807", std::string(12, '0'), std::string(7, '0'))));
}

TEST(ExtendedDateTime, RefusesMalformedFields) {
  std::vector<std::vector<std::uint8_t>> bad;
  // 86400 is one past the last second of a day.
  bad.push_back(field(738885, 86400, 0));                                             // seconds past the day
  // Nineteen nines, and one past INT64_MAX on the next line, both overflow a signed 64-bit day
  // count.
  bad.push_back(field(std::string(19, '9'), std::string(12, '0'), std::string(7, '0')));  // beyond 64 bits
  bad.push_back(field("9223372036854775808", std::string(12, '0'), std::string(7, '0')));
  // Each copy below breaks one byte: the NUL, the digit 7, either colon, a day digit, a seconds
  // digit, a fraction digit, or the length.
  auto f = field(738885, 0, 0);
  f[41] = '0';
  bad.push_back(f);
  f = field(738885, 0, 0);
  f[40] = '6';
  bad.push_back(f);
  f = field(738885, 0, 0);
  f[19] = '-';
  bad.push_back(f);
  f = field(738885, 0, 0);
  f[39] = ' ';
  bad.push_back(f);
  f = field(738885, 0, 0);
  f[0] = ' ';
  bad.push_back(f);
  f = field(738885, 0, 0);
  f[20] = '+';
  bad.push_back(f);
  f = field(738885, 0, 0);
  f[38] = '-';
  bad.push_back(f);
  f = field(738885, 0, 0);
  f.pop_back();
  bad.push_back(f);  // 41 bytes
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_FALSE(parse_extended_date_time(bad[i]).has_value()) << "case " << i;
  }
}

TEST(ParseDigits, SkipsLeadingZerosAndBoundsAt64Bits) {
  // An empty string yields 0 rather than no value.
  EXPECT_EQ(parse_digits(""), 0);
  EXPECT_EQ(parse_digits("0000"), 0);
  EXPECT_EQ(parse_digits("000123"), 123);
  // A leading zero lets 20 characters still fit in 64 bits.
  EXPECT_EQ(parse_digits("09223372036854775807"), INT64_MAX);
  EXPECT_FALSE(parse_digits("9223372036854775808").has_value());
  EXPECT_FALSE(parse_digits("12a").has_value());
}

TEST(FormatDateTime, WidthsAreMinimumsNotLimits) {
  // Hour 25 and a nine-digit fraction are printed whole, neither carried into the date nor cut.
  EXPECT_EQ(format_date_time(0, 3600 * 25, 0), "0001-01-01 25:00:00");
  EXPECT_EQ(format_date_time(0, 0, 123456789), "0001-01-01 00:00:00.123456789");
}

}  // namespace
}  // namespace accessdb
