// Long values: the data of Memo and Ole fields, kept inline, in one row, or in a chain of rows.
#pragma once

#include <cstdint>
#include <functional>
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
inline constexpr std::size_t kMaxInitialCapacity = 16u << 20;  // the most reserved without a budget
inline constexpr std::size_t kFirstReservation = 64u << 10;     // reserved before any data arrives
inline constexpr std::size_t kSlotEntrySize = 2;            // a row's entry in its page's offset table
}  // namespace long_value

// The data of an inline long value (a field of at least 4 bytes whose top bits say inline): the field's
// bytes from offset 12 to 12 + length, both limited to the field's end. Nothing for the other forms.
std::optional<std::span<const std::uint8_t>> inline_long_value(std::span<const std::uint8_t> field);

// The data bytes that a Memo or Ole field refers to, or nothing when they cannot be gathered
// (short field, unknown form, unreadable row, short chain row, chain that loops). Never an error;
// the database stays usable. Memory is bounded by the smaller of the stated length and the rows read.
std::optional<std::vector<std::uint8_t>> read_long_value(AccessDatabase& db, std::span<const std::uint8_t> field);

// The same under a budget: every row read (single-row or chain, data and next pointer, rows that add
// nothing included) costs its length and its 2-byte slot entry, a row that cannot be read a page; the
// cost is taken from `budget` and added to the database's work. A value whose rows cost more than is
// left gives nothing, with the budget spent. The data kept never exceeds what was read, so the budget
// bounds both the memory and the work of a walk (a chain of 4-byte rows over the whole file adds no
// data but costs every row it passes).
std::optional<std::vector<std::uint8_t>> read_long_value(AccessDatabase& db, std::span<const std::uint8_t> field,
                                                         std::uint64_t& budget);

// The walk of read_long_value for a single-row or chain value, under the same budget, handing the data
// to `on_piece` a row at a time (views valid during the call) instead of gathering it; false where
// read_long_value gives nothing (pieces handed before are then void). For the inline form, see
// inline_long_value.
bool for_each_long_value_piece(AccessDatabase& db, std::span<const std::uint8_t> field, std::uint64_t& budget,
                               const std::function<void(std::span<const std::uint8_t>)>& on_piece);

// The most data bytes a single-row or chain value can hand over under `budget`: its stated length (a
// single row: its page), and no more than the rows the budget pays for.
std::uint64_t long_value_capacity(const AccessDatabase& db, std::span<const std::uint8_t> field, std::uint64_t budget);

}  // namespace accessdb
