#include "accessdb/money.h"

#include <algorithm>
#include <cstddef>

#include "accessdb/bytes.h"

namespace accessdb {
namespace {

__extension__ typedef unsigned __int128 u128;

// Decimal digits of an unsigned 128-bit value ("0" for zero).
std::string u128_digits(u128 v) {
  char buf[40];
  std::size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<unsigned>(v % 10));
    v /= 10;
  } while (v != 0);
  std::reverse(buf, buf + n);
  return std::string(buf, n);
}

// Writes `digits` with `places` of them after a point, padding with zeros on the left so that at
// least one digit stands before the point.
std::string place_point(std::string digits, std::size_t places) {
  if (places == 0) return digits;
  if (digits.size() < places + 1) digits.insert(0, places + 1 - digits.size(), '0');
  digits.insert(digits.size() - places, 1, '.');
  return digits;
}

}  // namespace

std::string money_to_text(std::int64_t ten_thousandths) {
  const bool negative = ten_thousandths < 0;
  // Magnitude in unsigned arithmetic: 2^63 for the most negative value.
  const std::uint64_t m = negative ? 0 - static_cast<std::uint64_t>(ten_thousandths)
                                   : static_cast<std::uint64_t>(ten_thousandths);
  std::string text = place_point(std::to_string(m), 4);
  if (negative) text.insert(0, 1, '-');
  return text;
}

std::string numeric_to_text(std::span<const std::uint8_t> value, std::uint8_t scale) {
  if (value.size() < 17) return {};
  u128 magnitude = 0;
  for (std::size_t word = 0; word < 4; ++word) {
    const std::size_t at = 1 + 4 * word;
    magnitude = (magnitude << 32) | bytes::load_u32(value.data() + at);
  }
  std::string text = place_point(u128_digits(magnitude), scale);
  if (value[0] != 0 && magnitude != 0) text.insert(0, 1, '-');
  return text;
}

std::string guid_to_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr int kOrder[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  if (bytes.size() < 16) return {};
  std::string text;
  text.reserve(38);
  text.push_back('{');
  for (const int i : kOrder) {
    if (i < 0) {
      text.push_back('-');
      continue;
    }
    const std::uint8_t b = bytes[static_cast<std::size_t>(i)];
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0F]);
  }
  text.push_back('}');
  return text;
}

}  // namespace accessdb
