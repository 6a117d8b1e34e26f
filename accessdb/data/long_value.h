// Long values: the data of Memo and Ole fields, kept inline, in one row, or in a chain of rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "accessdb/database.h"

namespace accessdb {

// The 12-byte reference at the start of a Memo or Ole field.
namespace long_value {
inline constexpr std::size_t kReferenceSize = 12;           // u32 length and form, u32 RowPointer, 4 unused
inline constexpr std::size_t kPointerOffset = 4;            // u32 RowPointer (single row, chain)
inline constexpr std::uint32_t kLengthMask = 0x3FFFFFFF;    // bits 0..29: data length
inline constexpr std::uint32_t kFormMask = 0xC0000000;      // bits 30..31: storage form
inline constexpr std::uint32_t kFormInline = 0x80000000;    // data behind the reference in the field
inline constexpr std::uint32_t kFormSingleRow = 0x40000000; // all bytes of one row
inline constexpr std::uint32_t kFormChain = 0x00000000;     // rows of a chain: u32 next pointer, then data
inline constexpr std::size_t kChainNextSize = 4;            // u32 RowPointer of the next chain row, 0 = end
inline constexpr std::size_t kMaxInitialCapacity = 16u << 20;  // first reservation of a chain's result
}  // namespace long_value

// The data of an inline long value (a field of at least 4 bytes whose top bits say inline): the field's
// bytes from offset 12 to 12 + length, both limited to the field's end. Nothing for the other forms.
std::optional<std::span<const std::uint8_t>> inline_long_value(std::span<const std::uint8_t> field);

// The data bytes that a Memo or Ole field refers to, or nothing when they cannot be gathered
// (short field, unknown form, unreadable row, short chain row, chain that loops). Never an error;
// the database stays usable. Memory is bounded by the smaller of the stated length and the rows read.
// A chain whose data would grow past `limit` bytes gives nothing as soon as it does, before it is all
// gathered (a chain over overlapping row slots can name far more bytes than its file holds).
std::optional<std::vector<std::uint8_t>> read_long_value(AccessDatabase& db, std::span<const std::uint8_t> field,
                                                         std::uint64_t limit = UINT64_MAX);

}  // namespace accessdb
