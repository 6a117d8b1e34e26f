// Text forms of the fixed-point and identifier values of Access columns.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace accessdb {

// Currency: a signed 64-bit count of ten-thousandths, written with exactly four decimals
// ("1.2345", "-0.5000", "-922337203685477.5808").
std::string money_to_text(std::int64_t ten_thousandths);

// A NUMERIC value: byte 0 the sign (non-zero = negative), bytes 1..16 four little-endian u32 words,
// most significant word first, forming a 128-bit magnitude. `scale` is the count of decimal places
// (the column's scale). Exact for every scale; a zero magnitude never gets a "-".
// Only the first 17 bytes are read; fewer give empty text.
std::string numeric_to_text(std::span<const std::uint8_t> value, std::uint8_t scale);

// A GUID in its braced upper-case form: {03020100-0504-0706-0809-0A0B0C0D0E0F} for the bytes 00..0F.
// Only the first 16 bytes are read; fewer give empty text.
std::string guid_to_text(std::span<const std::uint8_t> bytes);

}  // namespace accessdb
