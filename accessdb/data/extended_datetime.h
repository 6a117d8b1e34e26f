// Extended date/time values: 42 ASCII bytes holding a day number, seconds of the day and a fraction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace accessdb {

// Size of an extended date/time field.
inline constexpr std::size_t kExtendedDateTimeSize = 42;

// Leading zeros skipped, the rest as a signed 64-bit number; nothing when it exceeds INT64_MAX or
// when `digits` holds anything but the digits 0-9.
std::optional<std::int64_t> parse_digits(std::string_view digits);

// Day 0 = 0001-01-01 (proleptic Gregorian). "YYYY-MM-DD" when seconds and fraction are 0,
// "YYYY-MM-DD HH:MM:SS" when only the fraction is 0, else "YYYY-MM-DD HH:MM:SS.fffffff".
// Never fails; day numbers far outside the calendar still give a (long) year.
std::string format_date_time(std::int64_t days, std::int64_t seconds, std::int64_t fraction);

// The text of a 42-byte field ("ddddddddddddddddddd:sssssssssssfffffff:7\0"), or nothing when the
// field is not laid out so, its day number exceeds 64 bits, or its seconds exceed 86,399.
std::optional<std::string> parse_extended_date_time(std::span<const std::uint8_t> field);

}  // namespace accessdb
