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
std::optional<std::vector<std::uint8_t>> read_long_value(AccessDatabase& db, std::span<const std::uint8_t> field);

// The same under a budget of row bytes: every row read (single-row or chain, data and next pointer,
// rows that add nothing included) costs its length, taken from `budget`; a value whose rows cost more
// than is left gives nothing, with the budget spent. The data kept never exceeds what was read, so the
// budget bounds both the memory and the work of a walk (a chain of empty rows over the whole file adds
// no data but costs every row it passes).
std::optional<std::vector<std::uint8_t>> read_long_value(AccessDatabase& db, std::span<const std::uint8_t> field,
                                                         std::uint64_t& budget);

}  // namespace accessdb
