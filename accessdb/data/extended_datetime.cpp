/*
 * Turns the 42-byte extended date/time field into text. parse_extended_date_time checks the fixed
 * layout, and parse_digits reads its three digit runs. format_date_time then turns the day number
 * into a civil date and appends the time and fraction, with padded writing every number.
 */
#include "accessdb/data/extended_datetime.h"

#include <algorithm>
#include <limits>

namespace accessdb {
namespace {

__extension__ typedef __int128 i128;

// Decimal text of `v`, zero-padded on the left to at least `width` digits ("-" before the digits).
std::string padded(i128 v, std::size_t width) {
  const bool negative = v < 0;
  // The magnitude is taken as -(v+1)+1 in unsigned arithmetic, so negating the most negative value
  // cannot overflow.
  __extension__ unsigned __int128 m = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1
                                               : static_cast<unsigned __int128>(v);
  // 48 bytes hold the 39 digits of any 128-bit magnitude and a sign; the widths passed here are at
  // most 7.
  char buf[48];
  std::size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<unsigned>(m % 10));
    m /= 10;
  } while (m != 0);
  while (n < width) buf[n++] = '0';
  if (negative) buf[n++] = '-';
  std::reverse(buf, buf + n);
  return std::string(buf, n);
}

bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

}  // namespace

std::optional<std::int64_t> parse_digits(std::string_view digits) {
  std::size_t i = 0;
  while (i < digits.size() && digits[i] == '0') ++i;
  std::uint64_t value = 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // With value 922337203685477580, d = 7 passes, giving INT64_MAX, while d = 8 exceeds (kMax -
    // 8) / 10 and is rejected.
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return static_cast<std::int64_t>(value);
}

std::string format_date_time(std::int64_t days_in, std::int64_t seconds_in, std::int64_t fraction_in) {
  // The civil-date steps in 128-bit arithmetic, so that no day number can overflow them; for the
  // day numbers of real files (year within 32 bits) this is the 64-bit computation exactly.
  const i128 days = days_in;
  // Day 0 traced: a = 1753470, b = 48, c = 306, d = 0, e = 306, m = 10, t = 1, giving day 1, month
  // 1, year 1, that is "0001-01-01".
  const i128 a = days + 1753470;
  const i128 b = (4 * days + 7013883) / 146097;
  const i128 c = a - (146097 * b) / 4;
  const i128 d = (4 * c + 3) / 1461;
  const i128 e = c - (1461 * d) / 4;
  const i128 m = (5 * e + 2) / 153;
  const i128 t = (5 * e + 2) / 1530;
  const i128 day = e - (153 * m + 2) / 5 + 1;
  const i128 month = m + 3 - 12 * t;
  const i128 year = 100 * b + d - 4800 + t;

  std::string text = padded(year, 4) + "-" + padded(month, 2) + "-" + padded(day, 2);
  // A nonzero fraction with zero seconds still writes "00:00:00" before the fraction.
  if (seconds_in == 0 && fraction_in == 0) return text;
  const i128 seconds = seconds_in;
  // 3661 seconds give "01:01:01".
  text += " " + padded(seconds / 3600, 2) + ":" + padded((seconds % 3600) / 60, 2) + ":" + padded(seconds % 60, 2);
  // The fraction is padded to seven digits: 5 gives ".0000005".
  if (fraction_in != 0) text += "." + padded(fraction_in, 7);
  return text;
}

std::optional<std::string> parse_extended_date_time(std::span<const std::uint8_t> field) {
  if (field.size() != kExtendedDateTimeSize) return std::nullopt;
  // Separators at bytes 19 and 39, then '7' and a NUL; bytes 0-38, except 19, must be digits.
  if (field[19] != ':' || field[39] != ':' || field[40] != '7' || field[41] != 0) return std::nullopt;
  for (std::size_t i = 0; i < 39; ++i) {
    if (i != 19 && !is_digit(field[i])) return std::nullopt;
  }
  const auto text_of = [&](std::size_t from, std::size_t count) {
    return std::string_view(reinterpret_cast<const char*>(field.data()) + from, count);
  };
  // Days are bytes 0-18, seconds 20-31 and fraction 32-38. Nineteen digits can exceed INT64_MAX,
  // which parse_digits rejects.
  const auto days = parse_digits(text_of(0, 19));
  const auto seconds = parse_digits(text_of(20, 12));
  const auto fraction = parse_digits(text_of(32, 7));
  if (!days || !seconds || !fraction) return std::nullopt;
  // 86,399 is the last second of a day.
  if (*seconds > 86399) return std::nullopt;
  return format_date_time(*days, *seconds, *fraction);
}

}  // namespace accessdb
